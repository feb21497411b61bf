/*
 * Declares the DeckLink COM surface that the virtual card implements: enums coded as
 * four-character codes, the class and interface IDs, and one abstract interface per kind of
 * object, each deriving from IUnknown. Objects are used through these interfaces and are given up
 * through Release, which is why each interface defined here has a protected destructor. The
 * interface_id specializations at the end let code written over an interface type find its IID at
 * compile time.
 */
#pragma once

// The DeckLink driver's COM interfaces, as the bridge calls them. The driver behind them is a
// virtual card that plays out in real time (README.md; sim_control.h controls it in tests).

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/com.h"

using BMDTimeValue = int64_t;
using BMDTimeScale = int64_t;

// Four-character codes, first character in the most significant byte.
constexpr uint32_t decklink_four_cc(const char (&code)[5]) {
  // Each character goes through uint8_t first, so a char with its high bit set cannot sign-extend
  // into the upper bytes; "NTSC" gives 'N' << 24 | 'T' << 16 | 'S' << 8 | 'C'.
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
         uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

enum BMDDisplayMode : uint32_t {
  bmdModeNTSC = decklink_four_cc("NTSC"),
  // The tag is padded with a space because decklink_four_cc takes exactly four characters plus the
  // terminator; the mode's name in the table is plain "PAL".
  bmdModePAL = decklink_four_cc("PAL "),
  bmdModeHD720p50 = decklink_four_cc("7p50"),
  bmdModeHD720p5994 = decklink_four_cc("7p59"),
  bmdModeHD720p60 = decklink_four_cc("7p60"),
  bmdModeHD1080i50 = decklink_four_cc("1i50"),
  bmdModeHD1080i5994 = decklink_four_cc("1i59"),
  bmdModeHD1080p2398 = decklink_four_cc("1p23"),
  bmdModeHD1080p24 = decklink_four_cc("1p24"),
  bmdModeHD1080p25 = decklink_four_cc("1p25"),
  bmdModeHD1080p2997 = decklink_four_cc("1p29"),
  bmdModeHD1080p30 = decklink_four_cc("1p30"),
  bmdModeHD1080p50 = decklink_four_cc("1p50"),
  bmdModeHD1080p5994 = decklink_four_cc("1p59"),
  bmdModeHD1080p6000 = decklink_four_cc("1p60"),
  bmdMode4K2160p2398 = decklink_four_cc("4p23"),
  bmdMode4K2160p24 = decklink_four_cc("4p24"),
  bmdMode4K2160p25 = decklink_four_cc("4p25"),
  bmdMode4K2160p2997 = decklink_four_cc("4p29"),
  bmdMode4K2160p30 = decklink_four_cc("4p30"),
  bmdMode4K2160p50 = decklink_four_cc("4p50"),
  bmdMode4K2160p5994 = decklink_four_cc("4p59"),
  bmdMode4K2160p60 = decklink_four_cc("4p60"),
};

// The only pixel format declared, 10-bit YUV under the code "v210".
enum BMDPixelFormat : uint32_t { bmdFormat10BitYUV = decklink_four_cc("v210") };

// The bit that asks the output to play VANC, the ancillary packets attached to frames.
enum BMDVideoOutputFlags : uint32_t { bmdVideoOutputVANC = 1 << 0 };

enum BMDFrameFlags : uint32_t { bmdFrameFlagDefault = 0 };

// Distinct bits, so read and write access can be told apart by mask.
enum BMDBufferAccessFlags : uint32_t { bmdBufferAccessRead = 1, bmdBufferAccessWrite = 2 };

// The value is the rate itself in hertz, so it can go straight into sample-time arithmetic.
enum BMDAudioSampleRate : uint32_t { bmdAudioSampleRate48kHz = 48000 };

// The value is the sample width in bits: each sample takes four bytes, which matches the int32_t
// buffers the capture keeps.
enum BMDAudioSampleType : uint32_t { bmdAudioSampleType32bitInteger = 32 };

// Continuous is the only stream type declared.
enum BMDAudioOutputStreamType : uint32_t { bmdAudioOutputStreamContinuous = 1 };

// How a scheduled frame ended, as passed to ScheduledFrameCompleted and recorded in the capture's
// Frame.
enum BMDOutputFrameCompletionResult : uint32_t {
  bmdOutputFrameCompleted = 0,
  bmdOutputFrameDisplayedLate = 1,
  bmdOutputFrameDropped = 2,
  bmdOutputFrameFlushed = 3,
};

// The single notification topic declared, a four-character code like the mode codes.
enum BMDNotifications : uint32_t { bmdStatusChanged = decklink_four_cc("stat") };

// Zero is the default value of this enum and of the next two, and the only value each of them
// declares.
enum BMDVideoConnection : uint32_t { bmdVideoConnectionUnspecified = 0 };

enum BMDVideoOutputConversionMode : uint32_t { bmdNoVideoOutputConversion = 0 };

enum BMDSupportedVideoModeFlags : uint32_t { bmdSupportedVideoModeDefault = 0 };

// The data format asked of IDeckLinkAncillaryPacket::GetBytes; it is the only one declared.
enum BMDAncillaryPacketFormat : uint32_t {
  bmdAncillaryPacketFormatUInt8 = decklink_four_cc("ui08"),
};

// Class IDs that register_driver_classes binds to the iterator factory and the driver-instance
// factory.
extern const CLSID CLSID_CDeckLinkIterator;
extern const CLSID CLSID_DeckLinkDriverInstance;

// Interface IDs, each tied to its interface by interface_id below and used as the iid a caller
// asks QueryInterface for.
extern const IID IID_IDeckLinkDriverInstance;
extern const IID IID_IDeckLinkIterator;
extern const IID IID_IDeckLink;
extern const IID IID_IDeckLinkStatus;
extern const IID IID_IDeckLinkNotificationCallback;
extern const IID IID_IDeckLinkNotification;
extern const IID IID_IDeckLinkDisplayMode;
extern const IID IID_IDeckLinkDisplayModeIterator;
extern const IID IID_IDeckLinkVideoFrame;
extern const IID IID_IDeckLinkMutableVideoFrame;
extern const IID IID_IDeckLinkVideoBuffer;
extern const IID IID_IDeckLinkAncillaryPacket;
extern const IID IID_IDeckLinkVideoFrameAncillaryPackets;
extern const IID IID_IDeckLinkVideoOutputCallback;
extern const IID IID_IDeckLinkAudioOutputCallback;
extern const IID IID_IDeckLinkOutput;

// Created only to learn whether the driver is installed.
struct IDeckLinkDriverInstance : IUnknown {
 protected:
  // Protected and non-virtual, so deleting through an interface pointer does not compile and
  // callers release objects instead of deleting them.
  ~IDeckLinkDriverInstance() = default;
};

struct IDeckLink : IUnknown {
  // Gives a newly allocated BSTR, which by COM convention the caller frees with SysFreeString.
  virtual HRESULT GetDisplayName(BSTR* displayName) = 0;

 protected:
  ~IDeckLink() = default;
};

// S_FALSE, with a null device, after the last device.
struct IDeckLinkIterator : IUnknown {
  // Each S_OK hands out one reference that the caller must release.
  virtual HRESULT Next(IDeckLink** deckLinkInstance) = 0;

 protected:
  ~IDeckLinkIterator() = default;
};

struct IDeckLinkStatus : IUnknown {
 protected:
  ~IDeckLinkStatus() = default;
};

struct IDeckLinkNotificationCallback : IUnknown {
  // Called for topics the callback has subscribed to; param1 and param2 carry values that depend
  // on the topic.
  virtual HRESULT Notify(BMDNotifications topic, uint64_t param1, uint64_t param2) = 0;

 protected:
  ~IDeckLinkNotificationCallback() = default;
};

struct IDeckLinkNotification : IUnknown {
  // Unsubscribe takes the same pair of topic and callback that Subscribe was given.
  virtual HRESULT Subscribe(BMDNotifications topic, IDeckLinkNotificationCallback* theCallback) = 0;
  virtual HRESULT Unsubscribe(BMDNotifications topic,
                              IDeckLinkNotificationCallback* theCallback) = 0;

 protected:
  ~IDeckLinkNotification() = default;
};

struct IDeckLinkDisplayMode : IUnknown {
  // The name comes back as a BSTR the caller frees; the mode's code, size and rate come from the
  // plain getters below.
  virtual HRESULT GetName(BSTR* name) = 0;
  virtual BMDDisplayMode GetDisplayMode() = 0;
  // The rate is timeScale over frameDuration: 30000 and 1001 give 29.97 frames per second.
  virtual HRESULT GetFrameRate(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) = 0;
  virtual long GetWidth() = 0;
  virtual long GetHeight() = 0;

 protected:
  ~IDeckLinkDisplayMode() = default;
};

// S_FALSE, with a null mode, after the last mode.
struct IDeckLinkDisplayModeIterator : IUnknown {
  // Each S_OK hands out a mode reference that the caller must release.
  virtual HRESULT Next(IDeckLinkDisplayMode** deckLinkDisplayMode) = 0;

 protected:
  ~IDeckLinkDisplayModeIterator() = default;
};

struct IDeckLinkVideoFrame : IUnknown {
  // The geometry of the pixel buffer; GetRowBytes is the stride between lines, and rows are
  // indexed by it rather than by width.
  virtual long GetWidth() = 0;
  virtual long GetHeight() = 0;
  virtual long GetRowBytes() = 0;
  virtual BMDPixelFormat GetPixelFormat() = 0;
  virtual BMDFrameFlags GetFlags() = 0;

 protected:
  ~IDeckLinkVideoFrame() = default;
};

// Adds no methods here; it is the type that CreateVideoFrame produces and the caller fills.
struct IDeckLinkMutableVideoFrame : IDeckLinkVideoFrame {
 protected:
  ~IDeckLinkMutableVideoFrame() = default;
};

// A frame's pixels; GetBytes is valid between StartAccess and EndAccess.
struct IDeckLinkVideoBuffer : IUnknown {
  // The flags state whether the caller reads or writes the pixels during this access.
  virtual HRESULT StartAccess(BMDBufferAccessFlags flags) = 0;
  virtual HRESULT GetBytes(void** buffer) = 0;
  virtual HRESULT EndAccess(BMDBufferAccessFlags flags) = 0;

 protected:
  ~IDeckLinkVideoBuffer() = default;
};

struct IDeckLinkAncillaryPacket : IUnknown {
  // Gives a pointer to the packet's data in the requested format, together with its byte count.
  virtual HRESULT GetBytes(BMDAncillaryPacketFormat format, const void** data, uint32_t* size) = 0;
  virtual uint8_t GetDID() = 0;
  virtual uint8_t GetSDID() = 0;
  // Where the packet goes in the signal: its video line and its data stream.
  virtual uint32_t GetLineNumber() = 0;
  virtual uint8_t GetDataStreamIndex() = 0;

 protected:
  ~IDeckLinkAncillaryPacket() = default;
};

// The frame holds a reference to every packet it accepts.
struct IDeckLinkVideoFrameAncillaryPackets : IUnknown {
  virtual HRESULT AttachPacket(IDeckLinkAncillaryPacket* packet) = 0;

 protected:
  ~IDeckLinkVideoFrameAncillaryPackets() = default;
};

struct IDeckLinkVideoOutputCallback : IUnknown {
  // Reports how one scheduled frame ended; the frame passed is the one that was given to
  // ScheduleVideoFrame.
  virtual HRESULT ScheduledFrameCompleted(IDeckLinkVideoFrame* completedFrame,
                                          BMDOutputFrameCompletionResult result) = 0;
  virtual HRESULT ScheduledPlaybackHasStopped() = 0;

 protected:
  ~IDeckLinkVideoOutputCallback() = default;
};

struct IDeckLinkAudioOutputCallback : IUnknown {
  // Asks the application for more audio; in the DeckLink model, preroll is TRUE before scheduled
  // playback starts.
  virtual HRESULT RenderAudioSamples(BOOL preroll) = 0;

 protected:
  ~IDeckLinkAudioOutputCallback() = default;
};

// Declared only: the virtual card has no preview.
struct IDeckLinkScreenPreviewCallback;

struct IDeckLinkOutput : IUnknown {
  // Answers through supported, and through actualMode with the mode the card would use.
  virtual HRESULT DoesSupportVideoMode(BMDVideoConnection connection, BMDDisplayMode requestedMode,
                                       BMDPixelFormat requestedPixelFormat,
                                       BMDVideoOutputConversionMode conversionMode,
                                       BMDSupportedVideoModeFlags flags, BMDDisplayMode* actualMode,
                                       BOOL* supported) = 0;
  virtual HRESULT GetDisplayMode(BMDDisplayMode displayMode,
                                 IDeckLinkDisplayMode** resultDisplayMode) = 0;
  virtual HRESULT GetDisplayModeIterator(IDeckLinkDisplayModeIterator** iterator) = 0;
  virtual HRESULT SetScreenPreviewCallback(IDeckLinkScreenPreviewCallback* previewCallback) = 0;
  // The flags may include bmdVideoOutputVANC, so that attached packets are played.
  virtual HRESULT EnableVideoOutput(BMDDisplayMode displayMode, BMDVideoOutputFlags flags) = 0;
  virtual HRESULT DisableVideoOutput() = 0;
  // rowBytes sets the new frame's stride; the frame comes back through outFrame.
  virtual HRESULT CreateVideoFrame(int32_t width, int32_t height, int32_t rowBytes,
                                   BMDPixelFormat pixelFormat, BMDFrameFlags flags,
                                   IDeckLinkMutableVideoFrame** outFrame) = 0;
  // displayTime and displayDuration count units of timeScale: with 30000, a 29.97 frame lasts 1001
  // units and frame n shows at n × 1001.
  virtual HRESULT ScheduleVideoFrame(IDeckLinkVideoFrame* theFrame, BMDTimeValue displayTime,
                                     BMDTimeValue displayDuration, BMDTimeScale timeScale) = 0;
  virtual HRESULT SetScheduledFrameCompletionCallback(
      IDeckLinkVideoOutputCallback* theCallback) = 0;
  // Counts the frames that are scheduled but not yet completed.
  virtual HRESULT GetBufferedVideoFrameCount(uint32_t* bufferedFrameCount) = 0;
  virtual HRESULT EnableAudioOutput(BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType,
                                    uint32_t channelCount, BMDAudioOutputStreamType streamType) = 0;
  virtual HRESULT DisableAudioOutput() = 0;
  // A sample frame holds one sample per channel, so 1600 sample frames of 2 channels of 32-bit
  // samples take 1600 × 2 × 4 = 12800 bytes of buffer.
  virtual HRESULT ScheduleAudioSamples(void* buffer, uint32_t sampleFrameCount,
                                       BMDTimeValue streamTime, BMDTimeScale timeScale,
                                       uint32_t* sampleFramesWritten) = 0;
  virtual HRESULT GetBufferedAudioSampleFrameCount(uint32_t* bufferedSampleFrameCount) = 0;
  virtual HRESULT SetAudioCallback(IDeckLinkAudioOutputCallback* theCallback) = 0;
  // Starts the schedule at playbackStartTime, in units of timeScale; a playbackSpeed of 1.0 is
  // real time.
  virtual HRESULT StartScheduledPlayback(BMDTimeValue playbackStartTime, BMDTimeScale timeScale,
                                         double playbackSpeed) = 0;
  // Where scheduled playback is now, in units of desiredTimeScale, and its speed.
  virtual HRESULT GetScheduledStreamTime(BMDTimeScale desiredTimeScale, BMDTimeValue* streamTime,
                                         double* playbackSpeed) = 0;

 protected:
  ~IDeckLinkOutput() = default;
};

// interface_id<T>::value is T's IID, for code written over an interface type; each interface
// defined above has one specialization here.
template <>
struct interface_id<IDeckLinkDriverInstance> {
  static constexpr const IID& value = IID_IDeckLinkDriverInstance;
};
template <>
struct interface_id<IDeckLinkIterator> {
  static constexpr const IID& value = IID_IDeckLinkIterator;
};
template <>
struct interface_id<IDeckLink> {
  static constexpr const IID& value = IID_IDeckLink;
};
template <>
struct interface_id<IDeckLinkStatus> {
  static constexpr const IID& value = IID_IDeckLinkStatus;
};
template <>
struct interface_id<IDeckLinkNotificationCallback> {
  static constexpr const IID& value = IID_IDeckLinkNotificationCallback;
};
template <>
struct interface_id<IDeckLinkNotification> {
  static constexpr const IID& value = IID_IDeckLinkNotification;
};
template <>
struct interface_id<IDeckLinkDisplayMode> {
  static constexpr const IID& value = IID_IDeckLinkDisplayMode;
};
template <>
struct interface_id<IDeckLinkDisplayModeIterator> {
  static constexpr const IID& value = IID_IDeckLinkDisplayModeIterator;
};
template <>
struct interface_id<IDeckLinkVideoFrame> {
  static constexpr const IID& value = IID_IDeckLinkVideoFrame;
};
// The mutable frame has its own IID constant, apart from the one of the frame type it derives
// from.
template <>
struct interface_id<IDeckLinkMutableVideoFrame> {
  static constexpr const IID& value = IID_IDeckLinkMutableVideoFrame;
};
template <>
struct interface_id<IDeckLinkVideoBuffer> {
  static constexpr const IID& value = IID_IDeckLinkVideoBuffer;
};
template <>
struct interface_id<IDeckLinkAncillaryPacket> {
  static constexpr const IID& value = IID_IDeckLinkAncillaryPacket;
};
template <>
struct interface_id<IDeckLinkVideoFrameAncillaryPackets> {
  static constexpr const IID& value = IID_IDeckLinkVideoFrameAncillaryPackets;
};
template <>
struct interface_id<IDeckLinkVideoOutputCallback> {
  static constexpr const IID& value = IID_IDeckLinkVideoOutputCallback;
};
template <>
struct interface_id<IDeckLinkAudioOutputCallback> {
  static constexpr const IID& value = IID_IDeckLinkAudioOutputCallback;
};
template <>
struct interface_id<IDeckLinkOutput> {
  static constexpr const IID& value = IID_IDeckLinkOutput;
};
