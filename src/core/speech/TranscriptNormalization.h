#pragma once

#include <QString>
#include <QStringList>

namespace kestrune {

// Transcripts that, after normalisation, mean nothing was said: "", ".", "-", "...".
const QStringList& nonSpeechMarkers();

// Cleans a recognizer's raw text: removes control characters (see removingControlCharacters), trims,
// removes bracketed, parenthesised and ♪…♪ spans, collapses white space to single spaces, trims
// again, and returns "" for a non-speech marker. Every engine applies it as the last step of
// transcribing. Linear in the length of the text.
QString normalizeTranscript(const QString& text);

} // namespace kestrune
