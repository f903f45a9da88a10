// The program's entry point. Start-up is added here as the shell is built.
#include <cstdio>

#include "vtVersion.h"

int main() {
  std::printf("%s %s\n", VT_PRODUCT_NAME, VT_VERSION_TEXT);
  return 0;
}
