// For the test programs that start quorvin.exe as a caller of another
// account would be to its relay: a process that no other may open.
#ifndef QUORVIN_TESTS_CLOSED_PROCESS_H
#define QUORVIN_TESTS_CLOSED_PROCESS_H

#include <windows.h>

// Process attributes whose empty DACL grants no one anything: Wine then
// refuses OpenProcess on the process (error 5), as Windows refuses a raised
// program of another account its caller's process. Null if they cannot be
// made.
inline SECURITY_ATTRIBUTES *closed_process()
{
    static SECURITY_DESCRIPTOR descriptor;
    static ACL empty[2];
    static SECURITY_ATTRIBUTES closed = {sizeof closed, &descriptor, FALSE};
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !InitializeAcl(empty, sizeof empty, ACL_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, empty, FALSE))
        return nullptr;
    return &closed;
}

#endif
