/*
 * Defines the texts used as event names and as keys in an event's property dictionary. Event names
 * carry a group before the colon and the event after it; property keys have no group, so one key
 * can serve several events. The constants are inline, so the source files that include this header
 * share one string object per name and need no separate definition to link.
 */
#pragma once
// Every metrics event and property name the kit and app send: callers use these, never literal
// texts, so the collector sees one spelling.

#include <string>

inline const std::string VNKMetricsEventNameClientStart = "client:start";
inline const std::string VNKMetricsEventNameClientShutdown = "client:shutdown";
// The click helpers and the automatic touch handler of the control additions both send this name,
// so clicks from either route arrive as one kind of event.
inline const std::string VNKMetricsEventNameClientClick = "client:click";
inline const std::string VNKMetricsEventNameClientSearch = "client:search";
inline const std::string VNKMetricsEventNameClientSetting = "client:setting";
inline const std::string VNKMetricsEventNameClientView = "client:view";
inline const std::string VNKMetricsEventNameClientSignin = "client:signin";
inline const std::string VNKMetricsEventNameClientSignup = "client:signup";
inline const std::string VNKMetricsEventNameClientSignout = "client:signout";
inline const std::string VNKMetricsEventNameClientSwitchUser = "client:switchuser";
inline const std::string VNKMetricsEventNameClientSelectServer = "client:selectserver";
// Letter case differs within the group: "client:selectserver" is all lower case, while this text
// has a capital S. Evening them out would change the name that is sent, and an exact comparison
// with the present text would no longer match.
inline const std::string VNKMetricsEventNameClientClaimServer = "client:claimServer";
// Begins with the whole text of the claim event, so a comparison must cover the full name: a
// prefix test for "client:claimServer" would match the failure too.
inline const std::string VNKMetricsEventNameClientClaimServerFailure = "client:claimServerFailure";
inline const std::string VNKMetricsEventNamePlaybackItemStart = "playback:itemstart";
inline const std::string VNKMetricsEventNamePlaybackItemEnd = "playback:itemend";
inline const std::string VNKMetricsEventNamePlaybackItemRestart = "playback:itemrestart";
inline const std::string VNKMetricsEventNamePlaybackSessionEnd = "playback:sessionend";
inline const std::string VNKMetricsEventNamePlaybackFailure = "playback:failure";
inline const std::string VNKMetricsEventNameCameraUploadBatch = "cameraupload:batch";
inline const std::string VNKMetricsEventNameChannelLaunch = "channel:launch";

// The click helpers store a control's action value under this key. Keys also decide the merge in
// the event factory: a caller's "action" replaces a default "action", while defaults under other
// keys stay.
inline const std::string VNKMetricsEventPropertyAction = "action";
inline const std::string VNKMetricsEventPropertyAudioCodec = "audioCodec";
inline const std::string VNKMetricsEventPropertyAudioDecision = "audioDecision";
inline const std::string VNKMetricsEventPropertyAuto = "auto";
inline const std::string VNKMetricsEventPropertyBitrate = "bitrate";
inline const std::string VNKMetricsEventPropertyConnectionType = "connectionType";
inline const std::string VNKMetricsEventPropertyContainer = "container";
inline const std::string VNKMetricsEventPropertyContext = "context";
// A different key from "itemCount" and "playbackCount", so one event can carry all three without
// one value overwriting another.
inline const std::string VNKMetricsEventPropertyCount = "count";
inline const std::string VNKMetricsEventPropertyCurrentVersion = "currentVersion";
inline const std::string VNKMetricsEventPropertyDuration = "duration";
inline const std::string VNKMetricsEventPropertyError = "error";
inline const std::string VNKMetricsEventPropertyFirstRun = "firstRun";
inline const std::string VNKMetricsEventPropertyIdentifier = "identifier";
inline const std::string VNKMetricsEventPropertyItemCount = "itemCount";
inline const std::string VNKMetricsEventPropertyMode = "mode";
inline const std::string VNKMetricsEventPropertyOffset = "offset";
inline const std::string VNKMetricsEventPropertyOrigin = "origin";
inline const std::string VNKMetricsEventPropertyPage = "page";
inline const std::string VNKMetricsEventPropertyPane = "pane";
inline const std::string VNKMetricsEventPropertyPlaybackCount = "playbackCount";
inline const std::string VNKMetricsEventPropertyPlaybackTime = "playbackTime";
inline const std::string VNKMetricsEventPropertyReason = "reason";
inline const std::string VNKMetricsEventPropertySecure = "secure";
inline const std::string VNKMetricsEventPropertyServerType = "serverType";
inline const std::string VNKMetricsEventPropertyServerVersion = "serverVersion";
inline const std::string VNKMetricsEventPropertySessionLength = "sessionLength";
inline const std::string VNKMetricsEventPropertySessionId = "sessionId";
inline const std::string VNKMetricsEventPropertySetting = "setting";
inline const std::string VNKMetricsEventPropertyStatus = "status";
inline const std::string VNKMetricsEventPropertySubtitleDecision = "subtitleDecision";
inline const std::string VNKMetricsEventPropertySubtitleFormat = "subtitleFormat";
inline const std::string VNKMetricsEventPropertyType = "type";
inline const std::string VNKMetricsEventPropertyUpdateVersion = "updateVersion";
inline const std::string VNKMetricsEventPropertyValue = "value";
inline const std::string VNKMetricsEventPropertyVideoCodec = "videoCodec";
inline const std::string VNKMetricsEventPropertyVideoDecision = "videoDecision";
