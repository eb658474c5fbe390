/* A client library that needs a runtime library of its own (ClientRuntime.c), which is not where
   the loader looks: it is found, and cannot be loaded. Never called. */
#ifdef _WIN32
#define EXPORTED __declspec(dllexport)
#define IMPORTED __declspec(dllimport)
#else
#define EXPORTED __attribute__((visibility("default")))
#define IMPORTED
#endif

IMPORTED int client_runtime_version(void);

EXPORTED void* fb_get_master_interface(void) {
    (void)client_runtime_version();
    return 0;
}
