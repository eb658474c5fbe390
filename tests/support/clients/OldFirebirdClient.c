/* A stand-in for a Firebird client older than version 3 (a gds32.dll or fbclient.dll of an old
   installation): the classic entry points, no fb_get_master_interface. Never called. */
#ifdef _WIN32
#define EXPORTED __declspec(dllexport)
#else
#define EXPORTED __attribute__((visibility("default")))
#endif

EXPORTED long isc_attach_database(void* status, short nameLength, const char* name, void* handle,
                                  short dpbLength, const char* dpb) {
    (void)status;
    (void)nameLength;
    (void)name;
    (void)handle;
    (void)dpbLength;
    (void)dpb;
    return 1;
}
