// Decoding of the entity, sound and effect messages.
#include "message/decoders.h"

#include "message/reader.h"

void do_svc_sound() {}
void do_svc_stopsound() {}
void do_svc_particle() {}
void do_svc_spawnstatic() {}
void do_svc_spawnbaseline() {}
void CL_ParseTent() {}
void do_svc_spawnstaticsound() {}
