// Task table, task creation and registration, start gates and the per-thread
// binding of a thread to its task (and entity).
#include "posinternal.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

// Keeps the tables that map a local task id to its PosTask and starts each task on its own
// detached thread. posCreateTask fills in a PosTask, publishes it in its user or system slot and
// starts taskThreadMain, which records the thread id and runs the entry. The entry (posLogTask,
// for instance) calls posResTask, which binds the thread to the task, stores its version and waits
// at the task's start gate. posGatesCloseAll shuts every gate but the log task's until
// posGatesOpenAll opens them together. A per-thread binding stored under a pthread key lets
// posGetMyTaskId find the calling task.
PosTask* g_posUserTasks[POS_MAX_USER_TASK + 1];
// Indexed by system id minus POS_SYS_TASK_FIRST.
PosTask* g_posSysTasks[POS_SYS_TASK_LAST - POS_SYS_TASK_FIRST + 1];
std::atomic<int> g_posTaskCount{0};
// Each thread's value is a calloc'd PosThreadBinding, freed by bindingDestructor when the thread
// exits.
pthread_key_t g_posBindingKey;
pthread_mutex_t g_posRegLock = PTHREAD_MUTEX_INITIALIZER;

// Set only after the key is created. Until then posGetBinding and posBindThread return null, so
// posGetMyTaskId reports 0.
static std::atomic<bool> s_keyReady{false};

// Start gates: one per user local id and one per system id 911..916. A task
// held at its gate waits on s_gateCond until its gate opens.
static pthread_mutex_t s_gateLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_gateCond = PTHREAD_COND_INITIALIZER;
// Indexed by local id; index 0 is never used as a gate.
static bool s_userGateOpen[POS_MAX_USER_TASK + 1];
static bool s_sysGateOpen[POS_SYS_TASK_LAST - POS_SYS_TASK_FIRST + 1];

static void bindingDestructor(void* p) { free(p); }

// A failed creation leaves the flag clear, so bindings stay unavailable and a later call tries
// again.
void posBindingKeyCreate() {
    if (s_keyReady.load(std::memory_order_acquire)) return;
    if (pthread_key_create(&g_posBindingKey, bindingDestructor) == 0)
        s_keyReady.store(true, std::memory_order_release);
}

PosThreadBinding* posGetBinding() {
    if (!s_keyReady.load(std::memory_order_acquire)) return nullptr;
    return static_cast<PosThreadBinding*>(pthread_getspecific(g_posBindingKey));
}

// The new binding is installed first and the old one is freed only after that succeeds. A failure
// therefore leaves the previous binding in place.
PosThreadBinding* posBindThread(PosTask* task, PosEntity* entity) {
    if (!s_keyReady.load(std::memory_order_acquire)) return nullptr;
    auto* b = static_cast<PosThreadBinding*>(calloc(1, sizeof(PosThreadBinding)));
    if (!b) return nullptr;
    b->task = task;
    b->entity = entity;
    void* old = pthread_getspecific(g_posBindingKey);
    if (pthread_setspecific(g_posBindingKey, b) != 0) {
        free(b);
        return nullptr;
    }
    free(old);
    return b;
}

// Global ids carry the node in the thousands, so 3007 reduces to 7. Ids below 1000 are already
// local.
static int reduceId(int id) { return id >= 1000 ? id % 1000 : id; }

// Local id 0 and ids outside both ranges have no slot.
static PosTask** slotFor(int localId) {
    if (localId >= 1 && localId <= POS_MAX_USER_TASK) return &g_posUserTasks[localId];
    if (localId >= POS_SYS_TASK_FIRST && localId <= POS_SYS_TASK_LAST)
        return &g_posSysTasks[localId - POS_SYS_TASK_FIRST];
    return nullptr;
}

PosTask* posGetTask(int id) {
    PosTask** slot = slotFor(reduceId(id));
    // The acquire load pairs with the release store in posCreateTask, so the task's fields written
    // before publication are visible. For example, posGetTask(3007) reads user slot 7.
    return slot ? __atomic_load_n(slot, __ATOMIC_ACQUIRE) : nullptr;
}

// Returns 0 for threads that have no binding or whose binding has no task.
int posGetMyTaskId() {
    PosThreadBinding* b = posGetBinding();
    return (b && b->task) ? static_cast<int>(b->task->globalId) : 0;
}

int posGetNodeId() { return g_posNodeId; }

int posRrPriorityMin() { return sched_get_priority_min(SCHED_RR); }
int posRrPriorityMax() { return sched_get_priority_max(SCHED_RR); }

// ---- gates ----------------------------------------------------------------------

static bool* gateFor(int localId) {
    if (localId >= 1 && localId <= POS_MAX_USER_TASK) return &s_userGateOpen[localId];
    if (localId >= POS_SYS_TASK_FIRST && localId <= POS_SYS_TASK_LAST)
        return &s_sysGateOpen[localId - POS_SYS_TASK_FIRST];
    return nullptr;
}

void posGatesCloseAll() {
    pthread_mutex_lock(&s_gateLock);
    for (bool& g : s_userGateOpen) g = false;
    for (bool& g : s_sysGateOpen) g = false;
    // The log task's gate stays open, so logging works while every other task is held.
    s_sysGateOpen[POS_LOG_TASK_ID - POS_SYS_TASK_FIRST] = true;
    pthread_mutex_unlock(&s_gateLock);
}

void posGatesOpenAll() {
    pthread_mutex_lock(&s_gateLock);
    // Each task's held flag is cleared and its gate opened under the gate lock, then every waiter
    // is woken once.
    for (int id = 1; id <= POS_MAX_USER_TASK; id++) {
        if (PosTask* t = posGetTask(id))
            __atomic_fetch_and(&t->stateFlags, ~POS_TASK_HELD, __ATOMIC_RELEASE);
        s_userGateOpen[id] = true;
    }
    // System gates are opened from POS_MGMT_TASK_ID upward; any system id below it keeps its gate
    // as it was.
    for (int id = POS_MGMT_TASK_ID; id <= POS_SYS_TASK_LAST; id++) {
        if (PosTask* t = posGetTask(id))
            __atomic_fetch_and(&t->stateFlags, ~POS_TASK_HELD, __ATOMIC_RELEASE);
        s_sysGateOpen[id - POS_SYS_TASK_FIRST] = true;
    }
    pthread_cond_broadcast(&s_gateCond);
    pthread_mutex_unlock(&s_gateLock);
}

// Tasks with no gate pass straight through. Others block until their gate opens, rechecking after
// each wakeup, since the broadcast wakes all waiters.
void posGateWait(PosTask* task) {
    if (!task) return;
    pthread_mutex_lock(&s_gateLock);
    bool* gate = gateFor(task->localId);
    while (gate && !*gate) pthread_cond_wait(&s_gateCond, &s_gateLock);
    pthread_mutex_unlock(&s_gateLock);
}

// ---- creation -------------------------------------------------------------------

static void* taskThreadMain(void* arg) {
    auto* t = static_cast<PosTask*>(arg);
    // Stored first, so posResTask finds it set and keeps it.
    __atomic_store_n(&t->threadId, static_cast<uint32_t>(syscall(SYS_gettid)), __ATOMIC_RELEASE);
    // The task's name on its thread, so that per-thread figures (top, /proc)
    // tell the tasks apart.
    char name[16];
    // Thread names hold at most 15 characters plus NUL, so the task name is cut to 10.
    snprintf(name, sizeof name, "%.10s", t->name);
    pthread_setname_np(pthread_self(), name);
    t->entry(t);
    return nullptr;
}

// Actual stack of a thread: the nominal size times the build's multiplier,
// plus headroom, never below the platform minimum. glibc carves the static
// thread-local storage of every loaded library out of the thread's stack, and
// library calls made on task threads (name resolution, the audio and RTP
// libraries) need more than the nominal sizes; displays keep the nominal size.
size_t posStackBytes(int nominal) {
    // Rounds up to whole pages. With a 4096-byte page, for example, 70000 bytes become 73728.
    size_t bytes = static_cast<size_t>(nominal > 0 ? nominal : 0) * POS_STACK_MULT + POS_STACK_HEADROOM;
    if (bytes < static_cast<size_t>(PTHREAD_STACK_MIN)) bytes = PTHREAD_STACK_MIN;
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) bytes = (bytes + page - 1) / page * page;
    return bytes;
}

// Returns the new global id, node * 1000 + local, or 0 on any error. errOut is only ever cleared
// to 0.
int posCreateTask(PosTaskEntry entry, const char* name, int localId, int priority,
                  int queueLimit, int queueArg, int stackSize, int* errOut) {
    if (errOut) *errOut = 0;
    if (!entry) return 0;
    if (!name) name = "";

    PosTask** slot = slotFor(localId);
    if (!slot) {
        posStdout("POS# ERR: Wrong %s's LocalTaskId value(0x%X) [0x00 - 0x%X]\n", name, localId,
                  0xFE);
        return 0;
    }
    // Each local id can be created once; the existing task is left untouched.
    if (PosTask* existing = *slot) {
        posStdout("POS# ERR: Already existed Task(%s:%d)\n", existing->name ? existing->name : "",
                  localId);
        return 0;
    }

    auto* t = static_cast<PosTask*>(calloc(1, sizeof(PosTask)));
    char* nameCopy = t ? static_cast<char*>(calloc(1, 21)) : nullptr;
    if (!t || !nameCopy) {
        posStdout("POS# ERR: No More Memory for Task(%s:%d)\n", name, localId);
        free(t);
        *slot = nullptr;
        return 0;
    }
    snprintf(nameCopy, 21, "%.20s", name);
    t->name = nameCopy;
    t->localId = static_cast<uint16_t>(localId);
    t->stateFlags = 0;
    // For example, node 3 and local 7 give 3007.
    t->globalId = static_cast<uint32_t>(g_posNodeId * 1000 + localId);
    // Priority is clamped to 1..255, and the OS priority runs the other way. With an RR range of
    // 1..99, priority 255 gives (1*99)/256 = 0, which is raised to 1. Priority 1 gives
    // (255*99)/256 = 98.
    if (priority > 255) priority = 255;
    if (priority < 1) priority = 1;
    t->priority = static_cast<uint8_t>(priority);
    int hi = posRrPriorityMax();
    int lo = posRrPriorityMin();
    int os = ((256 - priority) * hi) / 256;
    if (os < lo) os = lo;
    t->osPriority = static_cast<uint8_t>(os);
    t->entry = entry;

    PosTaskQueue& q = t->queue;
    q.limit = queueLimit;
    q.reserved = queueArg;
    q.owner = t;
    q.mark = 0xAAA5;
    q.flag = 1;
    pthread_mutex_init(&q.lock, nullptr);
    pthread_cond_init(&q.notEmpty, nullptr);
    pthread_cond_init(&q.notFull, nullptr);

    posTimerInitTask(t);

    // The stack is never below 50000 before posStackBytes scales it.
    t->stackSize = static_cast<uint32_t>(stackSize < 50000 ? 50000 : stackSize);
    // Recorded before the thread exists so that readers on other threads
    // never race with the write.
    t->processId = static_cast<uint32_t>(getpid());
    // Published before the thread starts, so the new task finds itself through posGetTask. The
    // release store orders every field set above before the publication.
    __atomic_store_n(slot, t, __ATOMIC_RELEASE);

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) posStdout("POS# FATAL: PTHREAD_ATTR_INIT\n");
    if (pthread_attr_setstacksize(&attr, posStackBytes(static_cast<int>(t->stackSize))) != 0)
        posStdout("POS# FATAL: PTHREAD_ATTR_SETSTACKSIZE\n");
    if ((rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED)) != 0)
        posStdout("POS# %s:%d FATAL: PTHREAD_ATTR_SETDETACHSTATE(%d)\n", __FILE__, __LINE__, rc);
    if ((rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_SYSTEM)) != 0)
        posStdout("POS# %s:%d FATAL: PTHREAD_ATTR_SETSCOPE(%d)\n", __FILE__, __LINE__, rc);
    pthread_t th;
    rc = pthread_create(&th, &attr, taskThreadMain, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        posStdout("POS# %s:%d FATAL: PTHREAD_CREATE(ERR:%d)\n", __FILE__, __LINE__, rc);
        return 0;
    }

    posMsecSleep(1);
    // Counted only after the thread has been created.
    g_posTaskCount.fetch_add(1);
    return static_cast<int>(t->globalId);
}

// ---- registration ---------------------------------------------------------------

int posResTask(PosTask* task, const char* author, const char* comment, int major, int minor,
               int patch, const char* date, const char* time) {
    // Runs on the task's own thread. Binding, thread id, timer start and version are done under
    // g_posRegLock. The gate wait comes after unlocking, so a held task does not block other tasks
    // from registering.
    pthread_mutex_lock(&g_posRegLock);
    if (!task) {
        pthread_mutex_unlock(&g_posRegLock);
        posLogPrint("POS# FATAL: posResTask(%s): NULL Args\n", author ? author : "");
        return -1;
    }
    PosThreadBinding* b = posBindThread(task, nullptr);
    if (!b) {
        pthread_mutex_unlock(&g_posRegLock);
        // Without a binding the task cannot be identified, so the runtime is taken down.
        posDebugLog(POS_DEBUG_FATAL, __FILE__, __LINE__, "Error pthread_key");
        posDown(POS_DOWN_RUNTIME);
        return -1;
    }
    task->binding = b;
    // Keeps the id that taskThreadMain stored; only a zero id is filled in here.
    if (__atomic_load_n(&task->threadId, __ATOMIC_ACQUIRE) == 0)
        __atomic_store_n(&task->threadId, static_cast<uint32_t>(syscall(SYS_gettid)),
                         __ATOMIC_RELEASE);

    posTimerThreadStart(task);

    PosVersion& v = task->version;
    v.major = static_cast<uint8_t>(major);
    v.minor = static_cast<uint8_t>(minor);
    v.patch = static_cast<uint8_t>(patch);
    // Copies are cut to fit: the author to 11 characters and the comment to 15.
    snprintf(v.author, sizeof v.author, "%.11s", author ? author : "");
    snprintf(v.comment, sizeof v.comment, "%.15s", comment ? comment : "");
    snprintf(v.dateTime, sizeof v.dateTime, "%s(%s)", date ? date : "", time ? time : "");

    // The registered mark is published with release after the version fields are written.
    __atomic_store_n(&task->regMark, POS_TASK_REGISTERED, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_posRegLock);

    // A timer started right after registration must find its thread ready.
    posTimerWaitReady(task);

    // The log task's gate is open from the start and it serves from the
    // start, so it is never marked held; every other task is.
    if (task->localId != POS_LOG_TASK_ID)
        __atomic_fetch_or(&task->stateFlags, POS_TASK_HELD, __ATOMIC_ACQ_REL);
    // Returns at once for the log task; every other task blocks here until posGatesOpenAll.
    posGateWait(task);

    posMsecSleep(1);
    return 0;
}

// Only forgets the pointers; the PosTask objects and their threads are neither freed nor stopped
// here.
void posTaskTablesClear() {
    for (auto& s : g_posUserTasks) __atomic_store_n(&s, nullptr, __ATOMIC_RELEASE);
    for (auto& s : g_posSysTasks) __atomic_store_n(&s, nullptr, __ATOMIC_RELEASE);
    g_posTaskCount.store(0);
}
