#pragma once
// Speech recognition: one recording (a WAV image) in, text or an AsrError out.
#include "asr/connection_test.h"
#include "asr/error.h"
#include "asr/google.h"
#include "asr/openai.h"
#include "asr/provider.h"
#include "asr/qwen.h"
#include "asr/transcribe.h"
