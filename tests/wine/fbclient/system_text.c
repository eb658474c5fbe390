/* Text in the Windows program's code page (CP_ACP) as UTF-8, by Wine's own conversion: what the
   Windows client does with a database name and the DPB's texts unless isc_dpb_utf8_filename says
   that they are UTF-8 already. */
#include <stdlib.h>

#include <windows.h>

char* bridge_system_to_utf8(const char* text) {
    const int wide_length = MultiByteToWideChar(CP_ACP, 0, text, -1, NULL, 0);
    if (wide_length <= 0) return NULL;
    WCHAR* wide = malloc(sizeof(WCHAR) * (size_t)wide_length);
    if (!wide) return NULL;
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, wide_length);
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, NULL, 0, NULL, NULL);
    char* out = length > 0 ? malloc((size_t)length) : NULL;
    if (out) WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, length, NULL, NULL);
    free(wide);
    return out;
}
