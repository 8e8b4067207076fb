// The stand-in runtime's own shared library. The program needs it at start, and it is found only
// through the library path, as the real runtime's libraries are.
extern "C" const char* sondrel_model_runtime_name() { return "sondrel-model-runtime"; }
