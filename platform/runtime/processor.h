// What the processor lets a program use, as the host tells it. Served by the host layer
// alone (platform/linux/processor.cpp), for the text mode's widest path.
#pragma once

// The instructions a question asks for.
enum class processor_feature { ssse3, avx2_bmi_popcnt };

// True when the processor has `feature` and the system lets programs use it.
bool processor_has(processor_feature feature);
