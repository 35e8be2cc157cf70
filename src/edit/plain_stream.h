// The replacement-delta stream as the messages a plain client reads: its baselines
// and statics, one fast update per live entity and the client data of each frame.
//
// The view follows the stream message by message (follow_message), and the messages
// are built for an output state; what the output cannot show is named in `dropped`
// (one name per thing dropped) for the caller to count.
#pragma once

#include "codec/codec.h"
#include "edit/entities.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct plain_view {
    entity_table entities;                 // the stream as read
    std::vector<entity_values> baselines;  // each entity's baseline as written
    std::array<std::int32_t, 256> stats{}; // by index
    std::int32_t view_entity = 0;          // the last svc_setview
};

// Applies one message read under `state` to the view; true for an entity stream.
bool follow_message(plain_view& view, const codec_message& message, const codec_protocol& state);

// The plain baseline (`entity` >= 0, codes 22 or 42) or static entity (codes 20 or 43)
// for the values of the stream; a baseline is kept as written.
codec_message plain_entity(plain_view& view, std::int32_t entity, const entity_values& values,
                           const codec_protocol& output, std::vector<std::string>& dropped);

// The fast update of live entity `number`: what differs from its baseline as written.
codec_message plain_update(plain_view& view, std::int32_t number, const codec_protocol& output,
                           std::vector<std::string>& dropped);

// The client data of a frame, from the stats and the view entity's prediction fields.
codec_message plain_client_data(const plain_view& view);
