#pragma once

// Control of the virtual DeckLink driver for tests in the same process: its cards, the faults
// its calls report and its capture. Without configure(), the driver reads its configuration from
// the environment when it is first used (README.md).

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/com.h"

namespace decklink_sim {

enum class Call {
  IteratorNext,
  QueryOutput,
  QueryStatus,
  QueryNotification,
  GetDisplayName,
  Subscribe,
  CreateDriverInstance,
  GetDisplayModeIterator,
  ModeGetName,
  DoesSupportVideoMode,
  EnableVideoOutput,
  GetDisplayMode,
  GetFrameRate,
  EnableAudioOutput,
  StartScheduledPlayback,
  GetScheduledStreamTime,
  CreateVideoFrame,
  QueryVideoBuffer,
  StartAccess,
  GetBytes,
  EndAccess,
  QueryAncillaryPackets,
  AttachPacket,
  ScheduleVideoFrame,
  GetBufferedVideoFrameCount,
  GetBufferedAudioSampleFrameCount,
  ScheduleAudioSamples,
};

// The calls of `call` on card `device` (its enumeration index; -1: any card) return
// `result`: after `skip` calls that go through, the next `count` calls (count < 0: every later
// call). A new fault replaces an earlier one for the same call and card. Calls that belong to
// no card (CreateDriverInstance) match only device -1; IteratorNext belongs to the card it
// would hand out. A failing QueryXxx hands out a null pointer.
// With result S_OK, a call that hands out a value succeeds but hands out nothing:
//   GetDisplayName, ModeGetName: a null BSTR;
//   GetDisplayModeIterator: an iterator without modes;
//   DoesSupportVideoMode: supported = false;
//   GetBufferedVideoFrameCount, GetBufferedAudioSampleFrameCount: a count of 0;
//   ScheduleVideoFrame: the frame is lost (never completed, not held);
//   AttachPacket: the packet is not kept (no reference taken);
//   ScheduleAudioSamples: no sample is taken, written = 0.
// On any other call an S_OK fault changes nothing.
void inject_fault(Call call, HRESULT result = E_FAIL, int count = -1, int skip = 0,
                  int device = -1);
void clear_faults();

// How many calls of `call` card `device` (-1: all cards together) took since the driver
// started, those that an injected fault failed included; a call refused for a null pointer
// argument may go uncounted.
uint64_t call_count(Call call, int device = -1);

struct DeviceSpec {
  std::u16string name;
  // Names of the mode table (e.g. "1080p25"), in the card's order; empty: no modes.
  std::vector<std::string> modes;
};

struct Config {
  bool driver_present = true;
  std::vector<DeviceSpec> devices;
  // Where the cards write what they play out; empty: nowhere.
  std::string capture_dir;
};

// Replaces the configuration read from the environment. Call it before the driver is first
// used (before the first CoCreateInstance of a DeckLink class); throws std::logic_error
// after, and std::invalid_argument for a mode name outside the table.
void configure(const Config& config);

// While held, the cards' capture threads write nothing: what the cards play out waits in their
// capture queues, where it still counts towards the second that a capture may fall behind.
void hold_capture(bool held);

// While held, the cards' audio threads stop before their next pass, holding no lock: the clock
// runs on, and so do the cards' other threads and calls.
void hold_audio(bool held);

// The most sample frames card `device` (its enumeration index) has copied out of what it holds
// in one call, for its capture, since the driver started. The silence of an underrun is not
// copied, so this stays within what the card held, however long its audio went unplayed.
// Throws std::out_of_range for an index beyond the cards.
uint64_t largest_audio_copy(int device);

// Every mode of the table, by name, in table order.
std::vector<std::string> all_mode_names();

}  // namespace decklink_sim
