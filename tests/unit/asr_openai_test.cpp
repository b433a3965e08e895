/*
 * Runs a table of endpoint strings through asr::build_transcription_url and checks either the
 * resulting href or the kind of the error. An endpoint is refused only when it does not parse as
 * an absolute URL; the scheme itself is not judged. A query stays behind the extended path, while
 * a fragment is dropped.
 */
#include <gtest/gtest.h>

#include "asr/openai.h"

namespace {

TEST(AsrTranscriptionUrl, AppendsThePathOnceAndRefusesWhatIsNoAbsoluteUrl) {
    // Null marks a row that must be refused. Comparing pointers is enough, since the other rows
    // hold string literals, which are never null.
    const char* const kInvalid = nullptr;
    struct Case { const char* endpoint; const char* want; };
    const Case cases[] = {
        {"https://api.openai.com/v1", "https://api.openai.com/v1/audio/transcriptions"},
        {"https://api.openai.com/v1///", "https://api.openai.com/v1/audio/transcriptions"},
        {"  http://h:8000/v1/audio/transcriptions/ \n", "http://h:8000/v1/audio/transcriptions"},
        {"http://h/v1/Audio/Transcriptions", "http://h/v1/Audio/Transcriptions/audio/transcriptions"},
        {"\u00A0http://h\u2003", "http://h/audio/transcriptions"},
        {"http://h/v1?x=1", "http://h/v1/audio/transcriptions?x=1"},
        {"https://h/openai/deployments/w/?api-version=2024-06-01",
         "https://h/openai/deployments/w/audio/transcriptions?api-version=2024-06-01"},
        {"http://h/v1/audio/transcriptions?x=1#f", "http://h/v1/audio/transcriptions?x=1"},
        {"http://h/v1#audio", "http://h/v1/audio/transcriptions"},
        {"ftp://h/v1", "ftp://h/v1/audio/transcriptions"},  // parses; refused at sending
        {"localhost:8000/v1", "localhost:8000/v1/audio/transcriptions"},  // scheme "localhost": refused at sending
        {"/audio/transcriptions", kInvalid},
        {"api.openai.com/v1", kInvalid},
        {"", kInvalid},
        {"  \t ", kInvalid},
        {"///", kInvalid},
        {"http://", "http://audio/transcriptions"},  // "http:" + the path: the host is "audio"
        {"http://a b/v1", kInvalid},
    };
    for (const auto& c : cases) {
        auto u = asr::build_transcription_url(c.endpoint);
        if (c.want == kInvalid) {
            // The fatal assertion keeps error() from being read on a result that holds a URL. It
            // also ends the test, so the rows after a failure go unchecked.
            ASSERT_FALSE(u.has_value()) << c.endpoint;
            EXPECT_EQ(u.error().kind, asr::AsrError::Kind::InvalidEndpoint);
        } else {
            ASSERT_TRUE(u.has_value()) << c.endpoint;
            EXPECT_EQ(u->href(), c.want) << c.endpoint;
        }
    }
}

}  // namespace
