// What the threads of the server link (capcsocket.cpp) and of the
// stenography link (capcstenosock.cpp) share: the task they report to and how
// they are started. Internal to the agent task.
#pragma once

#include <cstdint>
#include <pthread.h>

#include "capa.h"

// The task's local id (its record's, or the fixed one before it started).
uint16_t capcLinkTaskLocalId();
// Posts an indication without content (a stick of length 1, or carrier) to
// the task; with no stick to be had the program goes down.
void capcLinkPostIndication(uint32_t prim, Stick* carrier = nullptr);
// Creates a detached thread with the link threads' stack size. Returns 0 or
// -1 (logged).
int capcLinkStartThread(void* (*fn)(void*), void* arg, pthread_t* out);
