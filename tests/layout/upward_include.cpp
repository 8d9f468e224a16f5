// Built only by the test layout.AnIncludeUpTheLayersFailsToBuild: the packaging layer reaching
// up into the engine must not compile.
#include "engine/session.h"
