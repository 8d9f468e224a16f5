/* How torture_host's end is reached: by an exit handler of the C host itself, or by the static
 * thread holder's destructor of its C++ form (torture_host_static.cpp). */
#ifndef QERLIN_TORTURE_HOST_H
#define QERLIN_TORTURE_HOST_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs after the library's exit path: marks the exit, joins the host's threads (each within a
 * bound), and reports the checks' result to the parent. Does nothing outside the child. */
void torture_host_end(void);

#ifdef __cplusplus
}
#endif

#endif /* QERLIN_TORTURE_HOST_H */
