// Entry points of libident.so. The identifier's interface is added here.
