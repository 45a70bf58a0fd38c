// ntdll's calls for access tokens and security descriptors, which the SDK declares only in
// the driver kit's headers. The launcher calls them instead of ADVAPI32's wrappers: ntdll
// is in every process already, while importing ADVAPI32 loads it and sechost, about 3 ms
// of every start under Wine. Each returns an NTSTATUS, negative on failure.
#pragma once

#include <windows.h>
#include <winternl.h>

extern "C" {
NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, HANDLE* token);
NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* buffer, ULONG capacity,
                                       ULONG* needed);
NTSTATUS NTAPI NtQuerySecurityObject(HANDLE object, SECURITY_INFORMATION wanted, PSECURITY_DESCRIPTOR descriptor,
                                     ULONG capacity, ULONG* needed);
NTSTATUS NTAPI RtlCreateAcl(ACL* acl, ULONG bytes, ULONG revision);
NTSTATUS NTAPI RtlAddAccessAllowedAceEx(ACL* acl, ULONG revision, ULONG flags, ACCESS_MASK rights, PSID account);
NTSTATUS NTAPI RtlGetAce(ACL* acl, ULONG index, void** entry);
NTSTATUS NTAPI RtlCreateSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, ULONG revision);
NTSTATUS NTAPI RtlSetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, BOOLEAN present, ACL* dacl,
                                            BOOLEAN defaulted);
NTSTATUS NTAPI RtlSetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOLEAN defaulted);
NTSTATUS NTAPI RtlSetControlSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, SECURITY_DESCRIPTOR_CONTROL mask,
                                               SECURITY_DESCRIPTOR_CONTROL bits);
NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID* owner, BOOLEAN* defaulted);
NTSTATUS NTAPI RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, BOOLEAN* present, ACL** dacl,
                                            BOOLEAN* defaulted);
void NTAPI RtlMapGenericMask(ACCESS_MASK* rights, const GENERIC_MAPPING* mapping);
}
