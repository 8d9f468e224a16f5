/* The worker of join_host and how it is started and joined: by the C host itself, or by the
 * static thread holder of its C++ form (join_host_static.cpp). */
#ifndef QERLIN_JOIN_HOST_H
#define QERLIN_JOIN_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* The worker's body: runs the call and reports what it returned. */
void* join_host_work(void* unused);
/* Starts the worker. */
void join_host_start(void);
/* Reports that the worker was joined. */
void join_host_joined(void);

#ifdef __cplusplus
}
#endif

#endif /* QERLIN_JOIN_HOST_H */
