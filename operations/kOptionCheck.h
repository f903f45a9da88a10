#pragma once
// Options given without a window (discprobe --option), checked as the
// window's controls check them before they take a value: a file box's path
// as the box and its page accept it (a file or folder that exists, an
// encoder or decoder library that loads), and the ACM encoder's stored
// format as one the format chooser offers.
#include <string>
#include <vector>

#include "foundation/kOptions.h"

namespace vt {

// Empty when the file box of `box` takes `path`; otherwise why it does not
// ("/x does not exist").
std::string FileBoxRefusal(TOption box, const std::string& path);
// What the file box of `box` takes, in words ("a folder that exists").
std::string FileBoxTakes(TOption box);

// The ACM encoder's format given as its two settings keys: `inf`, the words
// as the settings file keeps them (separated by blanks or commas), and
// `num`, their number (empty when not given: the number of words). When the
// words are those of a format the chooser offers they are put into the
// configuration store and the answer is empty; otherwise it says why not.
std::string TakeAcmFormat(const std::string& num, const std::string& inf);

}  // namespace vt
