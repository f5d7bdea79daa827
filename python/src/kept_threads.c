/* Each kept thread sleeps on a lock of its own, held while it is idle; a
 * caller claims an idle one, gives it a task and lets the lock go. A
 * forked child has none of the parent's threads, so the process id they
 * were made in is checked, and a child starts with none. */
#include <Python.h> /* first, as Python asks */

#include "kept_threads.h"

#include <pythread.h>
#include <stdatomic.h>
#include <stddef.h>
#if defined(_WIN32)
#include <process.h>
#define ProcessId() ((long)_getpid())
#else
#include <unistd.h>
#define ProcessId() ((long)getpid())
#endif

enum { kKeptThreads = 32 };
enum { kEmpty, kIdle, kBusy }; /* a slot's state */

typedef struct {
    atomic_int state;
    PyThread_type_lock wake; /* let go to hand the thread its task */
    void (*task)(void *);
    void *arg;
} Kept;

static Kept kept[kKeptThreads];
static atomic_int kept_count; /* slots taken, from the first */
static atomic_long kept_process;    /* the process the slots are for */
static atomic_long kept_emptied_by; /* the process whose call empties them */

static void KeptLoop(void *arg)
{
    Kept *self = arg;
    for (;;) {
        PyThread_acquire_lock(self->wake, WAIT_LOCK);
        self->task(self->arg);
        atomic_store_explicit(&self->state, kIdle, memory_order_release);
    }
}

/* A thread for this one task only, where no slot is left. */
typedef struct {
    void (*task)(void *);
    void *arg;
} Once;

static void RunOnce(void *arg)
{
    const Once once = *(Once *)arg;
    PyMem_RawFree(arg);
    once.task(once.arg);
}

static int RunOnNewThread(void (*task)(void *), void *arg)
{
    Once *once = PyMem_RawMalloc(sizeof *once);
    if (once == NULL) {
        return 0;
    }
    once->task = task;
    once->arg = arg;
    if (PyThread_start_new_thread(RunOnce, once) == PYTHREAD_INVALID_THREAD_ID) {
        PyMem_RawFree(once);
        return 0;
    }
    return 1;
}

int RunOnKeptThread(void (*task)(void *), void *arg)
{
    const long process = ProcessId();
    if (atomic_load(&kept_process) != process) {
        /* A forked child (or the first call): the slots' threads are not
         * here, and their locks may be held; those are left, never freed.
         * One thread empties the slots; any other calling meanwhile waits
         * for it, a moment, rather than hand a task to a slot of the
         * parent's. */
        long claimed = atomic_load(&kept_emptied_by);
        if (claimed != process &&
            atomic_compare_exchange_strong(&kept_emptied_by, &claimed, process)) {
            for (int k = 0; k < kKeptThreads; ++k) {
                atomic_store(&kept[k].state, kEmpty);
                kept[k].wake = NULL;
            }
            atomic_store(&kept_count, 0);
            atomic_store(&kept_process, process);
        }
        while (atomic_load(&kept_process) != process) {
        }
    }
    const int count = atomic_load(&kept_count);
    for (int k = 0; k < count; ++k) {
        int idle = kIdle;
        if (atomic_compare_exchange_strong(&kept[k].state, &idle, kBusy)) {
            kept[k].task = task;
            kept[k].arg = arg;
            PyThread_release_lock(kept[k].wake); /* a barrier: the task is seen */
            return 1;
        }
    }
    const int k = atomic_fetch_add(&kept_count, 1);
    if (k >= kKeptThreads) {
        atomic_fetch_sub(&kept_count, 1);
        return RunOnNewThread(task, arg);
    }
    Kept *slot = &kept[k];
    if (slot->wake == NULL && (slot->wake = PyThread_allocate_lock()) == NULL) {
        atomic_store(&slot->state, kEmpty);
        return RunOnNewThread(task, arg);
    }
    slot->task = task;
    slot->arg = arg;
    atomic_store(&slot->state, kBusy);
    if (PyThread_start_new_thread(KeptLoop, slot) == PYTHREAD_INVALID_THREAD_ID) {
        atomic_store(&slot->state, kEmpty);
        return 0;
    }
    return 1;
}
