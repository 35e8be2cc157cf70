// The plan of a dry run of the edit command, as text or as one JSON object.
#include "cli/command.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// `format` must take exactly one double. A result longer than 63 characters is cut short and does
// not overrun the buffer.
std::string number_text(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "block 5" or "blocks 5-7".
std::string blocks_text(std::int32_t first, std::int32_t last) {
    return first == last ? "block " + std::to_string(first)
                         : "blocks " + std::to_string(first) + "-" + std::to_string(last);
}

// "time T", "times T1 to T2" or "no time".
std::string times_text(const cut_run& run) {
    // An untimed run's two time fields are not looked at. Equal times, as in a run of one block,
    // give a single value: 12.5 twice prints "time 12.500000".
    if (!run.timed)
        return "no time";
    if (run.first_time == run.last_time)
        return "time " + number_text("%f", run.first_time);
    return "times " + number_text("%f", run.first_time) + " to " + number_text("%f", run.last_time);
}

// "svc_lightstyle 2, svc_killedmonster 1".
std::string kinds_text(const std::vector<kind_count>& kinds) {
    std::string text;
    for (const kind_count& kind : kinds)
        text +=
            (text.empty() ? "" : ", ") + printable(kind.name) + " " + std::to_string(kind.count);
    return text;
}

// A trim of either screen, for both forms of the plan.
struct trim_listing {
    // `runs` points into the edit result and owns nothing, so a listing must not outlive the
    // result it was made from.
    const char* option;
    const char* screen;
    double seconds;
    const std::vector<position_range>* runs;
};

// Gives the requested trims, intermission before finale, so that both forms of the plan list them
// in one order. The test is whether a trim was asked for, not its value: a trim to 0 seconds is
// still listed.
std::vector<trim_listing> trims_of(const edit_request& request, const edit_result& done) {
    std::vector<trim_listing> trims;
    if (request.trim_intermission)
        trims.push_back({"--trim-intermission", "intermission", *request.trim_intermission,
                         &done.intermissions});
    if (request.trim_finale)
        trims.push_back({"--trim-finale", "finale", *request.trim_finale, &done.finales});
    return trims;
}

// The lists run in parallel: `filter_matches` with the request's `filter_texts`, and `cuts` with
// `carried`. They must keep the same order and length, as one index reads both.
void print_text(const edit_request& request, const edit_result& done) {
    std::string text;
    // A filter that matched nothing still gets its line, with a count of 0, so the reader sees
    // that it had no effect.
    for (std::size_t f = 0; f < done.filter_matches.size(); ++f)
        text += "--remove " + printable(request.filter_texts[f]) + ": " +
                counted(done.filter_matches[f], "message") + "\n";
    if (request.remove_pauses) {
        // The setpause count is printed even when it is 0, the print count just when there is
        // something to tell.
        text += "--remove-pauses: " + counted(done.pause_messages, "svc_setpause message") +
                (done.pause_prints > 0 ? ", " + counted(done.pause_prints, "svc_print message")
                                       : std::string()) +
                "\n";
        for (const position_range& pause : done.pauses)
            text += "pause: " + blocks_text(pause.first, pause.last) + "\n";
    }
    // A trim that found no run to shorten adds no line here.
    for (const trim_listing& trim : trims_of(request, done))
        for (const position_range& run : *trim.runs)
            text += std::string(trim.option) + " " + number_text("%g", trim.seconds) + ": " +
                    blocks_text(run.first, run.last) + "\n";
    for (std::size_t k = 0; k < done.cuts.size(); ++k) {
        const cut_run& run = done.cuts[k];
        // Cuts are numbered from 1 for the reader, while the block numbers are printed as stored.
        text += "cut " + std::to_string(k + 1) + ": " + blocks_text(run.first, run.last) + ", " +
                times_text(run) + ", " + number_text("%.3f", run.seconds) + " seconds removed\n";
        // What a cut carries goes to the block right after it: a cut of blocks 100-199 names block
        // 200, whether the messages join that block or stand before it in blocks of their own.
        if (!run.carried.empty())
            text += std::string(run.own_blocks ? "  carried in blocks of their own before block "
                                               : "  carried into block ") +
                    std::to_string(run.last + 1) + ": " + kinds_text(done.carried[k]) + "\n";
    }
    if (done.disconnect_restored)
        text += "  the final svc_disconnect put back\n";
    std::fputs(text.c_str(), stdout);
}

// Gives the two members without braces, so that callers can set them inside an object beside other
// members.
std::string json_range(const position_range& range) {
    return "\"first_block\":" + std::to_string(range.first) +
           ",\"last_block\":" + std::to_string(range.last);
}

std::string json_cut(const cut_run& run, const std::vector<kind_count>& kinds) {
    // An untimed run has null for both times, so a reader cannot take a leftover number for a real
    // time; `seconds_removed` is a number in either case.
    const auto time = [&run](double value) {
        return run.timed ? number_text("%.6f", value) : std::string("null");
    };
    std::string text = "{";
    text += json_range({run.first, run.last});
    text += ",\"first_time\":" + time(run.first_time);
    text += ",\"last_time\":" + time(run.last_time);
    text += ",\"seconds_removed\":" + number_text("%.6f", run.seconds);
    // Null when nothing is carried, in which case no block receives anything; otherwise the block
    // after the cut, as in the text form.
    text += ",\"carried_into\":" +
            (run.carried.empty() ? std::string("null") : std::to_string(run.last + 1));
    text += std::string(",\"own_blocks\":") + (run.own_blocks ? "true" : "false");
    text += ",\"carried\":[";
    for (std::size_t k = 0; k < kinds.size(); ++k)
        text += std::string(k > 0 ? "," : "") + "{\"message\":" + json_string(kinds[k].name) +
                ",\"count\":" + std::to_string(kinds[k].count) + "}";
    return text + "]}";
}

// Every top-level key is written whatever was asked for, with an empty array or null where there
// is nothing, so a reader can rely on the keys being there.
void print_json(const std::string& name, const edit_request& request, const edit_result& done,
                std::int64_t bytes) {
    std::string text = "{\"file\":" + json_string(name) + ",\"removals\":[";
    for (std::size_t f = 0; f < done.filter_matches.size(); ++f)
        text += std::string(f > 0 ? "," : "") +
                "{\"filter\":" + json_string(request.filter_texts[f]) +
                ",\"messages\":" + std::to_string(done.filter_matches[f]) + "}";
    // Null says that pause removal was not asked for, 0 that it was and found no message.
    text += "],\"pause_messages\":" +
            (request.remove_pauses ? std::to_string(done.pause_messages) : std::string("null"));
    text += ",\"pauses\":[";
    for (std::size_t k = 0; k < done.pauses.size(); ++k)
        text += std::string(k > 0 ? "," : "") + "{" + json_range(done.pauses[k]) + "}";
    text += "],\"trims\":[";
    // One flag spans both trims, because the comma depends on whether any run was written before.
    // With one run in each trim, an index restarting at 0 for the finale would leave out the comma
    // between them.
    bool first = true;
    for (const trim_listing& trim : trims_of(request, done))
        for (const position_range& run : *trim.runs) {
            text += std::string(first ? "" : ",") + "{\"screen\":\"" + trim.screen +
                    "\",\"seconds\":" + number_text("%.6f", trim.seconds) + "," + json_range(run) +
                    "}";
            first = false;
        }
    text += "],\"cuts\":[";
    for (std::size_t k = 0; k < done.cuts.size(); ++k)
        text += std::string(k > 0 ? "," : "") + json_cut(done.cuts[k], done.carried[k]);
    text +=
        std::string("],\"disconnect_restored\":") + (done.disconnect_restored ? "true" : "false");
    // These totals come from the edit result as they are and are not summed from the lists above.
    text += ",\"blocks_deleted\":" + std::to_string(done.cut.blocks_deleted);
    text += ",\"seconds_removed\":" + number_text("%.6f", done.cut.seconds_removed);
    text += ",\"messages_removed\":" + std::to_string(done.removed);
    text += ",\"messages_carried\":" + std::to_string(done.cut.messages_carried);
    text += ",\"bytes\":" + std::to_string(bytes) + "}\n";
    // The text goes out in one call and not as a format, so a percent sign in a file name or
    // filter stays as it is.
    std::fputs(text.c_str(), stdout);
}

} // namespace

// `name` and `bytes` appear in the JSON form alone; the text form does not print them.
void print_plan(const std::string& name, const edit_request& request, const edit_result& done,
                std::int64_t bytes, bool json) {
    if (json)
        print_json(name, request, done, bytes);
    else
        print_text(request, done);
}
