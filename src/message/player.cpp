// Decoding of the player state and view messages.
#include "message/decoders.h"

#include "message/reader.h"

void do_svc_updatestat() {}
void do_svc_setview() {}
void do_svc_setangle() {}
void do_svc_clientdata() {}
void do_svc_damage() {}
