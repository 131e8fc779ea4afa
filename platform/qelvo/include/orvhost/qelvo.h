// What the host stand-in of the DSP algorithm library was told, and the
// answers it gives. For tests and tools; product code includes "qelvo.h".
#pragma once

#include <stdint.h>

#include <chrono>
#include <string>
#include <vector>

namespace orvhost::qelvo {

// Every call in order, one line each as it was logged under the tag "qelvo",
// e.g. qelvo_in_biz_command("spkvoldb -30") or qelvo_set_idle_min_th(360).
// Newlines inside texts are shown as \n.
std::vector<std::string> journal();

// Texts given to qelvo_in_biz_command, in order, exactly as received.
std::vector<std::string> commands();
// Texts given to qelvo_debug_command.
std::vector<std::string> debug_commands();
// Arguments of qelvo_init_by_model, and the number of qelvo_start calls.
std::vector<int> models();
int start_count();
// Arguments of the threshold setters.
std::vector<int> idle_thresholds();
std::vector<int> uptime_thresholds();
int check_reboot_count();

// One call of the position interface: the record's bytes and the scalars.
struct PositionCall {
    std::vector<uint8_t> record;
    int a1, a2, a3, a4;
    float a5;
};
std::vector<PositionCall> framepos_calls();
std::vector<PositionCall> headpos_calls();
std::vector<PositionCall> audiopos_calls();  // record: what was filled in

// Answers (all 0 until set).
void set_check_reboot(int answer);
void set_idle_min_th_result(int result);
void set_uptime_min_th_result(int result);
void set_audiopos(int32_t r1, int32_t r2, int32_t r3, float r4, float r5);

// Number of journal lines containing `needle`, and a bounded wait for n of them.
size_t count(const std::string &needle);
bool wait_for(const std::string &needle, size_t n, std::chrono::milliseconds timeout);

// Forgets every call and answer.
void reset();

}  // namespace orvhost::qelvo
