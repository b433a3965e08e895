// wendrix-model-probe DIR: loads the offline model in DIR once and exits 0 when it loaded.
#include "asr/model_probe.h"

int main(int argc, char** argv) {
    if (argc != 2) return local_asr::kProbeUsage;
    return local_asr::probe_main(argv[1]);
}
