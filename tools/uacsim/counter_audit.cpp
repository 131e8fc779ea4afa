/*
 * Checks the stream counters a daemon logged against what its recorded output actually contains.
 * read_daemon_counts sums the "ended:" counter lines of one direction. count_content reads each
 * output's frames as a running 32-bit count and sorts every gap into loss, silence or repeat.
 * audit_direction turns both into table rows and adds one failure text for each inequality that
 * does not hold. audit_run first collects the WAVs' segment starts and the losses counted outside
 * the daemon from files under the run's root, and format_audit renders the result.
 */
#include "counter_audit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "sim_files.h"

namespace uacsim {

// Only lines holding "stream counters <direction> #" and, after that, " ended: " count as a
// stream. Each whitespace-separated key=value after it is folded into sum. Example: "stream
// counters playback #2 ended: dropped_frames=10 min_free=-" adds one stream and 10 to
// dropped_frames, and skips min_free.
DaemonCounts read_daemon_counts(const std::string &log, const std::string &direction) {
    DaemonCounts d;
    const std::string head = "stream counters " + direction + " #";
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find(head);
        if (at == std::string::npos) continue;
        const size_t colon = line.find(" ended: ", at);
        if (colon == std::string::npos) continue;
        d.streams++;
        // colon + 8 steps past the eight characters of " ended: ".
        std::istringstream items(line.substr(colon + 8));
        std::string item;
        while (items >> item) {
            const size_t eq = item.find('=');
            // Items without '=' and values written as a lone "-" are skipped, so they neither add
            // to a total nor pull min_free down to 0. Any other non-numeric value reads as 0
            // through strtoull.
            if (eq == std::string::npos || item.compare(eq + 1, std::string::npos, "-") == 0) continue;
            const std::string key = item.substr(0, eq);
            const uint64_t v = strtoull(item.c_str() + eq + 1, nullptr, 10);
            // Deepest and lowest over the streams; the rest add up.
            if (key == "max_queue") {
                // operator[] inserts 0 for a new key, which max leaves harmless.
                d.sum[key] = std::max(d.sum[key], v);
            } else if (key == "min_free") {
                // The first min_free is taken as it stands; otherwise the inserted 0 would always
                // be the minimum.
                d.sum[key] = d.sum.count(key) ? std::min(d.sum[key], v) : v;
            } else {
                d.sum[key] += v;
            }
        }
    }
    return d;
}

// Each 4-byte frame holds a count, low half first. Zero is silence, and silence before the first
// data frame is not counted at all. Example with no new segments: 5, 6, 0, 0, 9 gives 2
// inner_silence and 2 lost_after_silence. 5, 6, 9 gives 2 lost_in_sound and 1 drops_in_sound. If a
// segment began at the frame holding 9, those 2 move to lost_after_silence. Totals add across
// calls, but last starts at -1 each call, so no jump is seen between outputs.
void count_content(const std::vector<uint8_t> &bytes, const std::vector<uint64_t> &segments, ContentCounts *c) {
    int64_t last = -1;
    uint64_t pending = 0;
    size_t next_segment = 0;
    bool restarted = false;  // a new segment began since the last data frame
    // Trailing bytes short of a whole frame are ignored.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const uint64_t frame = i / 4;
        // Passes every segment start at or before this frame, which needs `segments` in ascending
        // order.
        for (; next_segment < segments.size() && segments[next_segment] <= frame; ++next_segment) restarted = true;
        uint16_t lo, hi;
        memcpy(&lo, bytes.data() + i, 2);
        memcpy(&hi, bytes.data() + i + 2, 2);
        // hi is widened before the shift so the result covers 0..2^32-1 without overflowing int.
        const int64_t n = lo | static_cast<int64_t>(hi) << 16;
        if (n == 0) {
            if (last >= 0) pending++;
            continue;
        }
        if (last >= 0) {
            c->inner_silence += pending;
            // n <= last counts as a repeat, whether the count stalled or went back.
            if (n <= last) {
                c->repeats++;
            } else if (n > last + 1) {
                const uint64_t skipped = static_cast<uint64_t>(n - last - 1);
                if (pending == 0 && !restarted) {
                    c->lost_in_sound += skipped;
                    c->drops_in_sound++;
                } else {
                    c->lost_after_silence += skipped;
                }
            }
        }
        pending = 0;
        restarted = false;
        last = n;
        c->data++;
    }
    // Zeros after the last data frame stay pending and end up here.
    c->trailing_silence += pending;
}

// The rows are filled even when nothing streamed; the consistency checks run only when done is
// true.
CounterAudit audit_direction(const std::string &log, const std::string &direction,
                             const std::vector<AuditOutput> &outputs, uint64_t outside_lost,
                             const std::string &lost_where, uint64_t outside_silence,
                             const std::string &silence_where, bool single_stream) {
    CounterAudit a;
    const DaemonCounts d = read_daemon_counts(log, direction);
    ContentCounts c;
    for (const AuditOutput &o : outputs) {
        Wav wav;
        // A WAV that read_wav rejects adds nothing, while done still depends only on outputs being
        // non-empty.
        if (read_wav(o.wav, &wav)) count_content(wav.data, o.segments, &c);
    }
    a.done = !outputs.empty();
    a.streams = d.streams;
    const uint64_t dropped = d.get("dropped_frames");
    const uint64_t flushed = d.get("flushed_frames");
    const uint64_t zeroed = d.get("zeroed_frames");
    const uint64_t silence = d.get("silence_frames");
    const uint64_t unplayed = d.get("unplayed_silence");
    const uint64_t dropped_at_edges = d.get("dropped_at_edges");
    // The frames-moved counter is keyed by direction, and any direction other than "playback"
    // reads gadget_frames.
    const std::string moved_key = direction == "playback" ? "device_frames" : "gadget_frames";

    a.rows.push_back({"frames moved (" + moved_key + " | data frames heard)", d.get(moved_key), c.data, 0, ""});
    a.rows.push_back({"blocks dropped by queue control | jumps in sound", d.get("dropped_blocks"), c.drops_in_sound,
                      0, ""});
    a.rows.push_back({"frames dropped by queue control | lost in sound", dropped, c.lost_in_sound, outside_lost,
                      lost_where});
    a.rows.push_back({"frames flushed or zeroed | lost across silence", flushed + zeroed, c.lost_after_silence, 0,
                      single_stream ? "" : "stream stops"});
    a.rows.push_back({"silence put in (fills, zero-fill) | silence inside", silence + zeroed, c.inner_silence,
                      outside_silence, silence_where});
    a.rows.push_back({"silence still in the ring at a close (never heard)", unplayed, 0, 0, ""});
    a.rows.push_back({"frames dropped before or after all that was heard", dropped_at_edges, 0, 0, ""});
    a.rows.push_back({"repeats", 0, c.repeats, 0, ""});
    if (!a.done) return a;

    // A frame the PC missed that nobody counted.
    const uint64_t lost_found = c.lost_in_sound + (single_stream ? c.lost_after_silence : 0);
    const uint64_t lost_counted = dropped + (single_stream ? flushed + zeroed : 0) + outside_lost;
    if (lost_found > lost_counted) {
        a.failures.push_back(std::to_string(lost_found) + " frames missing in the audio, " +
                             std::to_string(lost_counted) + " counted (the daemon and " + lost_where + ")");
    }
    // A drop with no trace: every dropped block leaves a jump, in sound or
    // (dropped just before a stop) across the silence after it; unless
    // it came before the first frame heard of a stream or after the last one
    // before a close (the daemon says how many it dropped there).
    const uint64_t traced = dropped > dropped_at_edges ? dropped - dropped_at_edges : 0;
    if (traced > c.lost_in_sound + c.lost_after_silence + outside_lost) {
        a.failures.push_back(std::to_string(dropped) + " frames counted as dropped (" +
                             std::to_string(dropped_at_edges) + " before or after all that was heard), " +
                             std::to_string(c.lost_in_sound + c.lost_after_silence) + " missing in the audio");
    }
    // Silence inside a single stream is the daemon's or made outside it;
    // between streams the output is silent anyway.
    if (single_stream && c.inner_silence > silence + zeroed + outside_silence) {
        a.failures.push_back(std::to_string(c.inner_silence) + " frames of silence inside the stream, " +
                             std::to_string(silence + zeroed) + " put in by the daemon, " +
                             std::to_string(outside_silence) + " by " + silence_where);
    }
    // Silence the daemon put in shows inside or after the data, unless the
    // gadget's ring still held it when its PCM closed (the capture writer
    // counts that). The playback side's zero-fill at a stop may be the last
    // thing heard or never played, so only its fills are held to it.
    const uint64_t put_in = silence + (direction == "capture" ? zeroed : 0);
    const uint64_t due = put_in > unplayed ? put_in - unplayed : 0;
    if (due > c.inner_silence + c.trailing_silence + outside_silence) {
        a.failures.push_back(std::to_string(due) + " frames of silence counted as heard (" + std::to_string(put_in) +
                             " put in, " + std::to_string(unplayed) + " still in the ring at a close), " +
                             std::to_string(c.inner_silence + c.trailing_silence) + " heard");
    }
    return a;
}

// For each WAV, its segment starts are gathered. The outside counters come from the simulated
// devices' files under root, and everything goes on to audit_direction.
CounterAudit audit_run(const std::string &root, const std::string &log, const std::string &direction,
                       const std::vector<std::string> &wavs, bool single_stream, bool codec_output) {
    std::vector<AuditOutput> outputs;
    for (const std::string &wav : wavs) {
        AuditOutput o{wav, {}};
        Sidecar side;
        std::vector<playmeasure::OutSegment> segs;
        // A track's segments are in its sidecar, a PCM's in its timing file.
        const size_t dot = wav.rfind(".wav");
        // A track WAV whose sidecar cannot be read falls back to a timing file, as a PCM WAV does.
        if (wav.find("/sim/audio/track_") != std::string::npos && read_track_sidecar(wav.substr(0, dot) + ".txt", &side)) {
            segs = side.segments;
        } else {
            segs = read_playback_timing(wav + ".timing");
        }
        for (const auto &seg : segs) o.segments.push_back(seg.frame);
        outputs.push_back(o);
    }
    // Sums one key over the per-id text files of one kind, such as root/sim/audio/track_3.txt.
    // Text strtoull cannot parse counts as 0.
    auto key_sum = [&](const char *kind, const std::vector<int> &ids, const char *key) {
        uint64_t n = 0;
        for (int id : ids) {
            n += strtoull(read_keys(root + "/sim/audio/" + kind + "_" + std::to_string(id) + ".txt")[key].c_str(),
                          nullptr, 10);
        }
        return n;
    };
    if (direction == "playback") {
        return audit_direction(log, direction, outputs,
                               read_counters(root + "/sim/snd/pcmC1D0c.counters")["frames_lost"],
                               "the gadget ring's overrun", key_sum("track", track_ids(root), "underrun_frames"),
                               codec_output ? "the codec" : "the track's underrun", single_stream);
    }
    // A writer late past the gadget's ring: the PC hears silence, and what
    // is written late lands where the PC has already read.
    const uint64_t underrun = read_counters(root + "/sim/snd/pcmC1D0p.counters")["underrun_frames"];
    // In capture, the gadget ring's underrun is passed both as loss and as silence made outside
    // the daemon.
    const uint64_t overruns = read_counters(root + "/sim/snd/pcmC0D0c.counters")["frames_lost"] +
                              key_sum("record", record_ids(root), "overrun_frames");
    return audit_direction(log, direction, outputs, overruns + underrun,
                           "the microphones' overrun or the gadget ring's underrun", underrun,
                           "the gadget ring's underrun", single_stream);
}

std::string format_audit(const CounterAudit &a) {
    std::string s;
    char buf[512];
    snprintf(buf, sizeof(buf), "  daemon's stream counters (%u stream(s)) against the audio:\n", a.streams);
    s += buf;
    // The header row aligns with the 56-wide label and two 12-wide numbers of the rows below. A
    // longer label pushes its row out of line rather than being cut.
    snprintf(buf, sizeof(buf), "    %-56s %12s | %12s   %s\n", "", "daemon", "audio", "outside the daemon");
    s += buf;
    for (const AuditRow &r : a.rows) {
        std::string outside;
        // The outside column shows the count only when it is non-zero, and stays blank when there
        // is neither a count nor a place.
        if (r.outside != 0 || !r.outside_where.empty()) {
            outside = (r.outside != 0 ? std::to_string(r.outside) + " " : "") + r.outside_where;
        }
        snprintf(buf, sizeof(buf), "    %-56s %12llu | %12llu   %s\n", r.what.c_str(),
                 static_cast<unsigned long long>(r.counted), static_cast<unsigned long long>(r.found),
                 outside.c_str());
        s += buf;
    }
    // Each failure follows the table as its own DISAGREE line.
    for (const std::string &f : a.failures) s += "    DISAGREE: " + f + "\n";
    return s;
}

}  // namespace uacsim
