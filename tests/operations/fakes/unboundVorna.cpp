// A library named libvorna.so that lacks Entry07: it is loaded but never bound.
extern "C" __attribute__((visibility("default"))) int Entry06(int, int, unsigned*) { return 0; }
