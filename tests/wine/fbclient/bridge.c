/* fbclient.dll for Wine, for tests only: the Windows programs' Firebird client calls handed to the
   Linux client library (libfbclient.so.2), which reaches the test server on 127.0.0.1. No Windows
   client library exists on our machines; this one is never shipped.

   Built with winegcc as a Winelib DLL (fbclient.dll.so, with a placeholder fbclient.dll in the
   prefix's system32 so that LoadLibrary finds it; scripts/wine-run.sh puts both in place). The
   Windows program calls with the Windows x64 convention, the Linux library with the System V one:
   every object of the client that the program sees is a wrapper whose method table holds thunks
   (bridge_thunks.c, generated from the client's own header by gen-thunks.py) that call the Linux
   object. Status objects the program implements itself are never handed to the Linux library;
   the errors and warnings of each call are copied into them when it returns, so the library never
   calls back into Windows code, not even from a thread of its own. A database name and the DPB's
   texts are taken in the program's code page unless the DPB says they are UTF-8, as the Windows
   client takes them (bridge_attach_begin). */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "bridge_thunks.h"

/* The layout every object of the client shares: a placeholder, then the method table. */
struct cloop_object {
    void* cloopDummy;
    const void* vtable;
};

struct bridge_object {
    struct cloop_object head; /* vtable: the Windows table of the interface */
    void* real;
    int interface_index;
    int references;
    struct bridge_object* next; /* the wrappers that live as long as the process */
};

static void* linux_master;
static pthread_once_t load_once = PTHREAD_ONCE_INIT;
static pthread_mutex_t singles_lock = PTHREAD_MUTEX_INITIALIZER;
static struct bridge_object* singles;

static __attribute__((noreturn)) void stop(const char* what, const char* detail) {
    fprintf(stderr, "fbclient bridge: %s%s\n", what, detail ? detail : "");
    fflush(stderr);
    _exit(70);
}

static void load_client(void) {
    const char* name = "libfbclient.so.2";
    void* client = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!client) {
        fprintf(stderr, "fbclient bridge: cannot load %s: %s\n", name, dlerror());
        return;
    }
    void* (*entry)(void) = NULL;
    *(void**)&entry = dlsym(client, "fb_get_master_interface");
    if (!entry) {
        fprintf(stderr, "fbclient bridge: %s has no fb_get_master_interface\n", name);
        return;
    }
    linux_master = entry();
}

/* The entry the program looks up (fbclient.spec). Null when the Linux client cannot be loaded:
   the program then says that the library did not start. */
WINCALL void* fb_get_master_interface(void) {
    pthread_once(&load_once, load_client);
    return bridge_wrap(linux_master, BRIDGE_IMaster);
}

static int is_wrapper(const void* object) {
    const struct cloop_object* o = object;
    for (int i = 0; i < BRIDGE_INTERFACES; ++i)
        if (o->vtable == bridge_interfaces[i].windows_vtable) return 1;
    return 0;
}

void* bridge_real(void* wrapper) {
    return ((struct bridge_object*)wrapper)->real;
}

const void* bridge_lin_vtable(void* real) {
    return ((struct cloop_object*)real)->vtable;
}

void* bridge_wrap(void* real, int interface_index) {
    if (!real) return NULL;
    const struct bridge_interface_info* info = &bridge_interfaces[interface_index];
    struct bridge_object* o = NULL;
    if (info->lifetime == BRIDGE_SINGLE) {
        pthread_mutex_lock(&singles_lock);
        for (o = singles; o; o = o->next)
            if (o->real == real && o->interface_index == interface_index) break;
        if (!o && (o = calloc(1, sizeof *o))) {
            o->next = singles;
            singles = o;
        }
        pthread_mutex_unlock(&singles_lock);
    } else {
        o = calloc(1, sizeof *o);
    }
    if (!o) stop("out of memory", NULL);
    o->head.vtable = info->windows_vtable;
    o->real = real;
    o->interface_index = interface_index;
    o->references = 1;
    return o;
}

void* bridge_unwrap(void* wrapper, const char* method) {
    if (!wrapper) return NULL;
    if (!is_wrapper(wrapper))
        stop(method,
             " was given an object the program implements itself; the bridge carries only the "
             "client's own objects and status objects");
    return bridge_real(wrapper);
}

void bridge_hold(void* wrapper) {
    __atomic_add_fetch(&((struct bridge_object*)wrapper)->references, 1, __ATOMIC_RELAXED);
}

void bridge_drop(void* wrapper) {
    struct bridge_object* o = wrapper;
    if (bridge_interfaces[o->interface_index].lifetime == BRIDGE_SINGLE) return;
    if (__atomic_sub_fetch(&o->references, 1, __ATOMIC_ACQ_REL) == 0) free(o);
}

void bridge_forget(void* wrapper) {
    struct bridge_object* o = wrapper;
    if (bridge_interfaces[o->interface_index].lifetime != BRIDGE_SINGLE) free(o);
}

/* Status objects */

static void* new_linux_status(void) {
    const struct lin_vt_IMaster* master = bridge_lin_vtable(linux_master);
    void* status = master->getStatus(linux_master);
    if (!status) stop("the Linux client gave no status object", NULL);
    return status;
}

static const struct lin_vt_IStatus* linux_status_table(void* status) {
    return bridge_lin_vtable(status);
}

static const struct win_vt_IStatus* windows_status_table(void* status) {
    return ((struct cloop_object*)status)->vtable;
}

void* bridge_status_begin(struct bridge_status_call* call, void* windows_status) {
    call->windows = windows_status;
    call->own = 0;
    call->linux_status = NULL;
    if (!windows_status) return NULL;
    if (is_wrapper(windows_status)) {
        call->linux_status = bridge_real(windows_status);
    } else {
        call->linux_status = new_linux_status();
        call->own = 1;
    }
    return call->linux_status;
}

unsigned bridge_status_end(struct bridge_status_call* call) {
    void* status = call->linux_status;
    if (!status) return 0;
    const struct lin_vt_IStatus* lin = linux_status_table(status);
    const unsigned state = lin->getState(status);
    if (call->own) {
        /* The program's status copies what it is given (the strings too), as every status must. */
        const struct win_vt_IStatus* win = windows_status_table(call->windows);
        if (state & BRIDGE_STATE_ERRORS) win->setErrors(call->windows, lin->getErrors(status));
        if (state & BRIDGE_STATE_WARNINGS)
            win->setWarnings(call->windows, lin->getWarnings(status));
        lin->dispose(status);
    }
    return state;
}

void* bridge_status_in(struct bridge_status_call* call, void* windows_status) {
    call->windows = windows_status;
    call->own = 0;
    call->linux_status = NULL;
    if (!windows_status) return NULL;
    if (is_wrapper(windows_status)) return call->linux_status = bridge_real(windows_status);
    void* status = new_linux_status();
    const struct lin_vt_IStatus* lin = linux_status_table(status);
    const struct win_vt_IStatus* win = windows_status_table(windows_status);
    const unsigned state = win->getState(windows_status);
    if (state & BRIDGE_STATE_ERRORS) lin->setErrors(status, win->getErrors(windows_status));
    if (state & BRIDGE_STATE_WARNINGS) lin->setWarnings(status, win->getWarnings(windows_status));
    call->linux_status = status;
    call->own = 1;
    return status;
}

void bridge_status_in_end(struct bridge_status_call* call) {
    if (call->own) linux_status_table(call->linux_status)->dispose(call->linux_status);
}

/* Opening a database */

static int is_dpb_text(unsigned char tag) {
    switch (tag) {
        case isc_dpb_sys_user_name:
        case isc_dpb_user_name:
        case isc_dpb_password:
        case isc_dpb_sql_role_name:
        case isc_dpb_trusted_auth:
        case isc_dpb_trusted_role:
        case isc_dpb_working_directory:
        case isc_dpb_set_db_charset:
        case isc_dpb_process_name:
        case isc_dpb_host_name:
        case isc_dpb_os_user:
            return 1;
        default:
            return 0;
    }
}

void bridge_attach_begin(struct bridge_attach* attach, const char** file_name, unsigned* dpb_length,
                         const unsigned char** dpb) {
    attach->file_name = NULL;
    attach->dpb = NULL;
    attach->status = new_linux_status();
    void* status = attach->status;
    const struct lin_vt_IStatus* st = linux_status_table(status);
    const struct lin_vt_IMaster* master = bridge_lin_vtable(linux_master);
    void* util = master->getUtilInterface(linux_master);
    const struct lin_vt_IUtil* u = bridge_lin_vtable(util);
    const unsigned kDpb = 1; /* IXpbBuilder::DPB */

    /* A DPB the client cannot read goes on as it is: the call then says what is wrong with it. */
    void* given = u->getXpbBuilder(util, status, kDpb, *dpb, *dpb_length);
    if (st->getState(status) & BRIDGE_STATE_ERRORS) {
        st->init(status);
        return;
    }
    const struct lin_vt_IXpbBuilder* x = bridge_lin_vtable(given);
    if (x->findFirst(given, status, isc_dpb_utf8_filename)) {
        x->dispose(given);
        return;
    }
    void* made = u->getXpbBuilder(util, status, kDpb, NULL, 0);
    for (x->rewind(given, status); !x->isEof(given, status); x->moveNext(given, status)) {
        const unsigned char tag = x->getTag(given, status);
        if (is_dpb_text(tag)) {
            char* text = bridge_system_to_utf8(x->getString(given, status));
            if (!text) stop("cannot convert a DPB text to UTF-8", NULL);
            x->insertString(made, status, tag, text);
            free(text);
        } else {
            x->insertBytes(made, status, tag, x->getBytes(given, status),
                           x->getLength(given, status));
        }
    }
    x->insertTag(made, status, isc_dpb_utf8_filename);
    x->dispose(given);
    if (st->getState(status) & BRIDGE_STATE_ERRORS) stop("cannot rebuild the DPB", NULL);
    attach->file_name = bridge_system_to_utf8(*file_name);
    if (!attach->file_name) stop("cannot convert the database name to UTF-8", NULL);
    *file_name = attach->file_name;
    *dpb_length = x->getBufferLength(made, status);
    *dpb = x->getBuffer(made, status);
    attach->dpb = made;
}

void bridge_attach_end(struct bridge_attach* attach) {
    if (attach->dpb)
        ((const struct lin_vt_IXpbBuilder*)bridge_lin_vtable(attach->dpb))->dispose(attach->dpb);
    free(attach->file_name);
    linux_status_table(attach->status)->dispose(attach->status);
}

void bridge_not_carried(const char* method) {
    stop(method, " is not carried across to the Linux client by the bridge (tests/wine/fbclient)");
}
