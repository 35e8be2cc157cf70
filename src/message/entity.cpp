// Decoding of fast entity updates.
#include "message/decoders.h"

#include "message/reader.h"

void CL_ParseUpdate(int bits) {
    static_cast<void>(bits);
}
