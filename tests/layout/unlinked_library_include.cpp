// Built by layout.* tests only, which expect it to fail: the layer it is compiled for does not
// link the library whose header it includes (QERLIN_PROBE_HEADER).
#include QERLIN_PROBE_HEADER
