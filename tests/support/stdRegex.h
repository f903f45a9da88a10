#pragma once
// <regex> for tests. Under -fsanitize=address, g++ 12 warns inside the
// header's automaton that the std::function of a state moved from a
// temporary "may be used uninitialized": its flow analysis loses track of the
// temporary, which is fully built. Only that warning is silenced, only for
// the header's own code, and only for g++.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#else
#include <regex>
#endif
