// A module loaded by the tests through its Windows name "KernelTestModule.dll".
extern "C" __attribute__((visibility("default"))) int KernelTestModuleAnswer() { return 42; }
