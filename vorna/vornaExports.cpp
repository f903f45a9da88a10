// Entry points of libvorna.so. The decoder's interface is added here.
