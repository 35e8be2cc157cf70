// Decoding of the server, text and game-event messages.
#include "message/decoders.h"

#include "message/reader.h"

void do_svc_disconnect() {}
void do_svc_version() {}
void do_svc_print() {}
void do_svc_stufftext() {}
void CL_ServerInfo() {}
void do_svc_lightstyle() {}
void do_svc_updatename() {}
void do_svc_updatefrags() {}
void do_svc_updatecolors() {}
void do_svc_setpause() {}
void do_svc_signonnum() {}
void do_svc_centerprint() {}
void do_svc_killedmonster() {}
void do_svc_foundsecret() {}
void do_svc_intermission() {}
void do_svc_finale() {}
void do_svc_cdtrack() {}
void do_svc_sellscreen() {}
