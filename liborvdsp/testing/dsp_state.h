// Puts the library's globals and the stand-ins back to how a fresh load finds
// them, for tests that link the library's objects.
#pragma once

#include <string>
#include <vector>

#include "core/dsp_core.h"
#include "hostlink/status.h"
#include "monitor/dsp_netlink.h"
#include "orvhost/logcapture.h"
#include "orvhost/qelvo.h"
#include "orvhost/vorthclient.h"

namespace orvdsp_test {

inline void reset_library_state() {
    device_type = 0;
    mic_eq = miceq_enb = spk_eq = spkeq_enb = mic_sndcap = mic_ns = spk_ns = spk_auv = 0;
    cam_frm = uac_enb = analog_mod = analog_enb = aec_mode = 0;
    cam_dep = cam_ang = 0.0f;
    uac_status = actualuac_status = bt_status = hfp_spkvolume = mic_mute = 0;
    uac_recording = bt_incoming_call = false;
    btspk_mute = -1;
    led_status = 1;
    hp_jack = hdmi_jack = 0;
    analogstatus = hdmistatus = -1;
    uac_single_count = 0;
    reset_hfp_volume_for_test();
    orvhost::qelvo::reset();
    orvhost::vorthclient::reset();
    orvhost::logcapture::begin();
}

// The DSP driver channel back to a fresh load's state, except the link: a
// receiver that runs keeps its socket. The stored control values are left:
// none is readable until the driver reports it again, which stores it anew.
inline void reset_dsp_netlink() {
    dsp_link_flags.fetch_and(kLinkUp);
    dsp_last_control.store(0);
    dsp_control_callback.store(example_notification_callback);
    last_spkvoldb.store(kInitialSpkVolDb);
}

// Log lines of liborvdsp whose message contains `needle`, in order.
inline std::vector<orvhost::logcapture::Line> dsp_lines(const std::string &needle) {
    std::vector<orvhost::logcapture::Line> out;
    for (const auto &l : orvhost::logcapture::lines()) {
        if (l.tag == "orv_dsp" && l.msg.find(needle) != std::string::npos) out.push_back(l);
    }
    return out;
}

}  // namespace orvdsp_test
