// libFuzzer target for the ZIP reader (`Cls_Zip`): the common reader harness, which lists every
// property, extracts into a scratch folder and aborts on anything written beside it.
#define FUZZ_FACTORY makeZipReader
#define FUZZ_SUFFIX ".zip"
#include "reader_fuzz.cpp"
