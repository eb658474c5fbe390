/* A runtime library that a client library needs (as fbclient.dll needs the C++ runtime of its
   compiler), built in a folder of its own, where the loader does not look. */
#ifdef _WIN32
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED __attribute__((visibility("default")))
#endif

EXPORTED int client_runtime_version(void) {
    return 1;
}
