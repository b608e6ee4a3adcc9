/*
 * Adds a status's name after its hex text when the status is one of a fixed table of thirteen; any
 * other status gets the hex text alone, from StatusText.
 */
#include "tools/dmbt/report/status_meaning.h"

#include "tools/dmbt/report/status_text.h"

namespace dmbt {

std::string ExplainedStatus(NTSTATUS status) {
    struct Named {
        NTSTATUS status;
        const char* name;
    };
    // Static, so the table is built once, on the first call.
    static const Named kNames[] = {
        {STATUS_SUCCESS, "STATUS_SUCCESS"},
        {STATUS_MORE_ENTRIES, "STATUS_MORE_ENTRIES"},
        {STATUS_BUFFER_OVERFLOW, "STATUS_BUFFER_OVERFLOW"},
        {STATUS_NO_MORE_ENTRIES, "STATUS_NO_MORE_ENTRIES"},
        {STATUS_UNSUCCESSFUL, "STATUS_UNSUCCESSFUL"},
        {STATUS_NOT_FOUND, "STATUS_NOT_FOUND"},
        {STATUS_INVALID_PARAMETER, "STATUS_INVALID_PARAMETER"},
        {STATUS_INSUFFICIENT_RESOURCES, "STATUS_INSUFFICIENT_RESOURCES"},
        {STATUS_BUFFER_TOO_SMALL, "STATUS_BUFFER_TOO_SMALL"},
        {STATUS_INVALID_BUFFER_SIZE, "STATUS_INVALID_BUFFER_SIZE"},
        {STATUS_INVALID_DEVICE_REQUEST, "STATUS_INVALID_DEVICE_REQUEST"},
        {STATUS_NOT_SUPPORTED, "STATUS_NOT_SUPPORTED"},
        {STATUS_NO_MEMORY, "STATUS_NO_MEMORY"},
    };
    // A linear search; the first entry with an equal value supplies the name.
    for (const Named& named : kNames) {
        if (named.status == status) return StatusText(status) + " (" + named.name + ")";
    }
    return StatusText(status);
}

}  // namespace dmbt
