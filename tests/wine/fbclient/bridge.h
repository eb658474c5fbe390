/* What the generated thunks (bridge_thunks.c) need of the bridge (bridge.c). */
#pragma once

/* The Windows x64 calling convention, in which the Windows program calls the tables we hand it
   and in which we call the objects it implements itself (its status objects). */
#define WINCALL __attribute__((ms_abi))

#define BRIDGE_STATE_WARNINGS 0x1u
#define BRIDGE_STATE_ERRORS 0x2u

/* How the Windows side's references to a wrapped object end. */
enum bridge_lifetime {
    BRIDGE_COUNTED,    /* addRef/release, and the methods that release on success */
    BRIDGE_DISPOSABLE, /* dispose */
    BRIDGE_SINGLE      /* never ends (the master, the utilities): one wrapper for the process */
};

struct bridge_interface_info {
    const char* name;
    enum bridge_lifetime lifetime;
    const void* windows_vtable;
};

/* The Linux object a wrapper stands for, and its method table. */
void* bridge_real(void* wrapper);
const void* bridge_lin_vtable(void* real);

/* A wrapper the Windows side can call for a Linux object (null stays null). */
void* bridge_wrap(void* real, int interface_index);
/* The Linux object behind an object the Windows side passes in; stops the program when it is
   not one of our wrappers (an object the program implements, which the bridge does not carry). */
void* bridge_unwrap(void* wrapper, const char* method);
/* One more, one fewer, or no more references of the Windows side through this wrapper. */
void bridge_hold(void* wrapper);
void bridge_drop(void* wrapper);
void bridge_forget(void* wrapper);

/* The status of one call. A status the Windows program implements itself is never handed to the
   Linux library: the call gets a Linux status of its own, whose errors and warnings are copied
   into the program's status when the call returns (bridge_status_end, which gives the state). A
   status given as input (formatStatus) is copied the other way before the call. */
struct bridge_status_call {
    void* windows;
    void* linux_status;
    int own; /* linux_status was made for this call */
};
void* bridge_status_begin(struct bridge_status_call* call, void* windows_status);
unsigned bridge_status_end(struct bridge_status_call* call);
void* bridge_status_in(struct bridge_status_call* call, void* windows_status);
void bridge_status_in_end(struct bridge_status_call* call);

/* The database name and DPB of attachDatabase and createDatabase as the Windows client hands them
   on: unless the DPB holds isc_dpb_utf8_filename, the name and the DPB's texts are in the
   program's code page (CP_ACP), and are turned into UTF-8 with that tag added. The Linux client
   takes them as UTF-8 either way; without this a program that passed UTF-8 untagged would work
   here and fail on Windows. */
struct bridge_attach {
    char* file_name;
    void* dpb;
    void* status;
};
void bridge_attach_begin(struct bridge_attach* attach, const char** file_name, unsigned* dpb_length,
                         const unsigned char** dpb);
void bridge_attach_end(struct bridge_attach* attach);
char* bridge_system_to_utf8(const char* text); /* malloc'ed; null when it cannot */

/* A method whose arguments or result the bridge does not carry: says which and ends the
   program. */
__attribute__((noreturn)) void bridge_not_carried(const char* method);
