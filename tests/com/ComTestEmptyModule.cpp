// A shared library that is not a COM server: it exports neither entry point.
extern "C" __attribute__((visibility("default"))) int LanyxTestNotAServer() { return 1; }
