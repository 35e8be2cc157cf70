// The message dispatcher, its table of server message codes, and every decoder.
//
// hacknet_message walks the payload of net_message[msg_blockcount] one command byte
// at a time and hands each message to its decoder; decoders read their fields with
// the readers and print one trace line per value through show(), which stays silent
// while no_show is raised, so quiet and traced decoding move the cursor alike.
#pragma once

#include <cstdint>
#include <cstdio>
#include <type_traits>
#include <vector>

inline constexpr int SVC_COUNT = 34;

// A row of the code table: the name of a server message and its decoder. A null
// decoder marks an illegible code.
struct svc_entry {
    const char* name;
    void (*decode)();
};

extern const svc_entry svc_strings[SVC_COUNT];
extern std::int32_t no_show;
// Stream of the trace; standard output unless a test or tool redirects it.
extern std::FILE* trace_out;

// Prints a trace line to trace_out, whatever no_show holds.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void show_line(const char* format, ...);

// Prints a trace line unless no_show is raised. The test is inline because the
// quiet pass makes it for every field of every block. Only ints, doubles and
// strings are passed, as the trace formats expect.
template <typename... Args> inline void show(const char* format, Args... args) {
    static_assert(((std::is_same_v<Args, int> || std::is_same_v<Args, double> ||
                    std::is_same_v<Args, const char*> || std::is_same_v<Args, char*>)&&...),
                  "trace values are int, double or strings");
    if (no_show != 0)
        return;
    // A line without values holds no conversions: it is printed as plain text.
    if constexpr (sizeof...(Args) == 0)
        show_line("%s", format);
    else
        show_line(format, args...);
}

// True when `bit` is set in a message's flag or mask bits.
inline bool has_bit(std::uint32_t mask, std::uint32_t bit) {
    return (mask & bit) != 0;
}

void hacknet_message();

// Decodes the rest of one message whose command byte `code` has just been read,
// with its decoder (the illegible line for a code without one).
void decode_message(int code);

// Decodes the current block as hacknet_message does with no_show raised (same
// cursor, flag and time binding), stepping over messages whose length their flag
// bytes give. The silent pass uses it. With `starts`, the offset of every message
// is appended to it (for checking the walk against the full decoders).
void quiet_message(std::vector<std::int32_t>* starts = nullptr);

// Dispatcher's own decoders.
void do_svc_nop();
void do_svc_time();

// Entity updates.
void CL_ParseUpdate(int bits);

// Player state and view.
void do_svc_updatestat();
void do_svc_setview();
void do_svc_setangle();
void do_svc_clientdata();
void do_svc_damage();

// Entities, sounds and effects.
void do_svc_sound();
void do_svc_stopsound();
void do_svc_particle();
void do_svc_spawnstatic();
void do_svc_spawnbaseline();
void CL_ParseTent();
void do_svc_spawnstaticsound();

// Server, text and game events.
void do_svc_disconnect();
void do_svc_version();
void do_svc_print();
void do_svc_stufftext();
void CL_ServerInfo();
void do_svc_lightstyle();
void do_svc_updatename();
void do_svc_updatefrags();
void do_svc_updatecolors();
void do_svc_setpause();
void do_svc_signonnum();
void do_svc_centerprint();
void do_svc_killedmonster();
void do_svc_foundsecret();
void do_svc_intermission();
void do_svc_finale();
void do_svc_cdtrack();
void do_svc_sellscreen();

// Returns no_show and trace_out to their start state.
void decoders_reset();
