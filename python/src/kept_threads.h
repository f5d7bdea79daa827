/* Threads kept between calls for the walks' helpers: a thread's start
 * costs the caller some 30 us, a kept thread's wake a few. Internal. */
#ifndef ORTAVEX_KEPT_THREADS_H
#define ORTAVEX_KEPT_THREADS_H

/* Runs task(arg) on another thread: a kept one that is idle, else a new one
 * (kept, up to a few dozen). Returns 0 where no thread could be had. The
 * task tells its caller itself when it is done; the thread is idle again
 * just after it returns. Needs no GIL; never touches Python objects. */
int RunOnKeptThread(void (*task)(void *), void *arg);

#endif
