// Clang thread-safety attributes; empty on other compilers. `-Wthread-safety`
// proves at compile time that every GUARDED_BY member is used under its lock.
#ifndef VELMORA_PORT_THREAD_ANNOTATIONS_H_
#define VELMORA_PORT_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define VELMORA_TSA(x) __attribute__((x))
#else
// Drops its argument unread, so the attribute names need not exist on other compilers.
#define VELMORA_TSA(x)
#endif

// The text is what warnings call the lock: CAPABILITY("mutex") becomes
// __attribute__((capability("mutex"))).
#define CAPABILITY(x) VELMORA_TSA(capability(x))
#define SCOPED_CAPABILITY VELMORA_TSA(scoped_lockable)
#define GUARDED_BY(x) VELMORA_TSA(guarded_by(x))
// Covers the data a pointer leads to; GUARDED_BY covers the pointer itself.
#define PT_GUARDED_BY(x) VELMORA_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) VELMORA_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VELMORA_TSA(acquired_after(__VA_ARGS__))
// The caller holds the lock before and after the call, as with CondVar::Wait.
#define REQUIRES(...) VELMORA_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VELMORA_TSA(acquire_capability(__VA_ARGS__))
// On a scoped holder's destructor it also ends a shared hold, as in ReaderLock.
#define RELEASE(...) VELMORA_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELMORA_TSA(try_acquire_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VELMORA_TSA(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VELMORA_TSA(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VELMORA_TSA(release_shared_capability(__VA_ARGS__))
// The first argument is the result that means the lock was taken.
#define TRY_ACQUIRE_SHARED(...) VELMORA_TSA(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VELMORA_TSA(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) VELMORA_TSA(lock_returned(x))
// Turns off checking inside the function's body only.
#define NO_THREAD_SAFETY_ANALYSIS VELMORA_TSA(no_thread_safety_analysis)

#endif  // VELMORA_PORT_THREAD_ANNOTATIONS_H_
