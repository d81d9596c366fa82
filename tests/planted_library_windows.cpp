// A library that does nothing, planted where no library of the program's should come from (the
// working folder, a folder on PATH) to see whether a load by name finds it.

extern "C" __declspec(dllexport) int planted()
{
    return 1;
}
