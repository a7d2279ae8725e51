// A module that exports no entry point of its own but links one that does.
extern "C" __attribute__((visibility("default"))) int icv_test_proxy_marker(void) { return 1; }
