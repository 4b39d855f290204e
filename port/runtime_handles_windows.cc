// The DLL's statically linked runtime (libgcc's unwinder, libstdc++'s
// exception pool and guard lock, the emulated thread-locals) makes its locks
// from semaphores and its thread-locals from TlsAlloc slots, and gives some
// of them back never: the unwinder's frame lock, for one, is made at every
// load and not closed at the unload, so a host that reloads the DLL would run
// out after a few thousand reloads. Every semaphore and slot the DLL's code
// takes is noted here, through its own entries in the import table of those
// four functions, and what is still held when the library's last static goes
// is given back then. Linked into the DLL only.
//
// What runs after that release touches those locks only uncontended (the
// loader lock is held and no thread of the plug-in is left), which never
// needs the semaphore.
#include <windows.h>

#include <cstddef>

namespace {

constexpr size_t kMost = 64;  // beyond it a handle or slot is not noted, as before

SRWLOCK g_lock = SRWLOCK_INIT;  // guards both lists and g_released; a leaf
bool g_released = false;

// The semaphores, or the slots, the DLL's code holds now.
template <typename T>
struct Noted {
  T items[kMost] = {};
  size_t count = 0;

  void Add(T item) {
    AcquireSRWLockExclusive(&g_lock);
    if (count < kMost) items[count++] = item;
    ReleaseSRWLockExclusive(&g_lock);
  }
  // Forgets `item` as its owner gives it back. False when the release gave
  // it back already: its value may name another handle of the process by now.
  // What was never noted goes back as usual.
  bool Take(T item) {
    AcquireSRWLockExclusive(&g_lock);
    bool found = false;
    for (size_t i = 0; i < count && !found; ++i) {
      if (items[i] == item) {
        items[i] = items[--count];
        found = true;
      }
    }
    const bool give_back = !(found && g_released);
    ReleaseSRWLockExclusive(&g_lock);
    return give_back;
  }
};
Noted<HANDLE> g_semaphores;
Noted<DWORD> g_slots;

// The system's functions. Looked up while the library loads (the loader lock
// is held then anyway), never later: a lookup takes the loader lock, and a
// thread of the plug-in closing a handle while the library unloads would
// then wait for the unload that waits for it. Plain pointers, constant
// initialised, as the runtime calls some of these before any static of the
// library is made; a call that early finds its function itself.
using CreateSemaphoreFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);
using TlsAllocFn = DWORD(WINAPI*)();
using TlsFreeFn = BOOL(WINAPI*)(DWORD);

template <typename F>
F Lookup(const char* name) {
  return reinterpret_cast<F>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

struct SystemFunctions {
  CreateSemaphoreFn create_semaphore = nullptr;
  CloseHandleFn close_handle = nullptr;
  TlsAllocFn tls_alloc = nullptr;
  TlsFreeFn tls_free = nullptr;
};
SystemFunctions g_system;

const SystemFunctions& System() {
  if (g_system.tls_free == nullptr) {
    g_system.create_semaphore = Lookup<CreateSemaphoreFn>("CreateSemaphoreW");
    g_system.close_handle = Lookup<CloseHandleFn>("CloseHandle");
    g_system.tls_alloc = Lookup<TlsAllocFn>("TlsAlloc");
    g_system.tls_free = Lookup<TlsFreeFn>("TlsFree");
  }
  return g_system;
}
// Before the library's first thread can start.
const bool g_looked_up = System().tls_free != nullptr;

HANDLE WINAPI NotedCreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG most,
                                    LPCWSTR name) {
  const HANDLE h = System().create_semaphore(attributes, initial, most, name);
  if (h != nullptr) g_semaphores.Add(h);
  return h;
}

BOOL WINAPI NotedCloseHandle(HANDLE h) {
  return g_semaphores.Take(h) ? System().close_handle(h) : TRUE;
}

DWORD WINAPI NotedTlsAlloc() {
  const DWORD slot = System().tls_alloc();
  if (slot != TLS_OUT_OF_INDEXES) g_slots.Add(slot);
  return slot;
}

BOOL WINAPI NotedTlsFree(DWORD slot) { return g_slots.Take(slot) ? System().tls_free(slot) : TRUE; }

// Made before every other static of the library, so destroyed after them.
struct ReleaseAtUnload {
  ~ReleaseAtUnload() {
    const SystemFunctions& system = System();
    AcquireSRWLockExclusive(&g_lock);
    for (size_t i = 0; i < g_semaphores.count; ++i) system.close_handle(g_semaphores.items[i]);
    for (size_t i = 0; i < g_slots.count; ++i) system.tls_free(g_slots.items[i]);
    g_released = true;  // the lists stay: what they name is given back
    ReleaseSRWLockExclusive(&g_lock);
  }
};
ReleaseAtUnload g_release_at_unload __attribute__((init_priority(101)));

}  // namespace

// The DLL's import table entries of the four functions: every call of them in
// the DLL's code, the runtime's included, goes through these.
extern "C" {
extern HANDLE(WINAPI* const velmora_imp_create_semaphore)(
    LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR) __asm__("__imp__CreateSemaphoreW@16");
HANDLE(WINAPI* const velmora_imp_create_semaphore)
(LPSECURITY_ATTRIBUTES, LONG, LONG, LPCWSTR) = &NotedCreateSemaphoreW;
extern BOOL(WINAPI* const velmora_imp_close_handle)(HANDLE) __asm__("__imp__CloseHandle@4");
BOOL(WINAPI* const velmora_imp_close_handle)(HANDLE) = &NotedCloseHandle;
extern DWORD(WINAPI* const velmora_imp_tls_alloc)() __asm__("__imp__TlsAlloc@0");
DWORD(WINAPI* const velmora_imp_tls_alloc)() = &NotedTlsAlloc;
extern BOOL(WINAPI* const velmora_imp_tls_free)(DWORD) __asm__("__imp__TlsFree@4");
BOOL(WINAPI* const velmora_imp_tls_free)(DWORD) = &NotedTlsFree;
}
