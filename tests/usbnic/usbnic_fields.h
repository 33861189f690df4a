// The host interface fields of a ZEPImplUsbnicInterface (index, name,
// enabled-here flag, controller kind), for tests that start a host-side
// step from a given state. Reached through the explicit instantiation of a
// template with the members' addresses, where access is not checked.
#ifndef ZEP_TESTS_USBNIC_FIELDS_H
#define ZEP_TESTS_USBNIC_FIELDS_H

#include <string>

#include "ZEPImplUsbnicInterface.h"

namespace usbnic_fields {

template <typename Tag, typename Tag::type Member>
struct Expose {
    friend typename Tag::type Pointer(Tag) { return Member; }
};

struct IndexTag {
    using type = int ZEPImplUsbnicInterface::*;
    friend type Pointer(IndexTag);
};
struct NameTag {
    using type = std::string ZEPImplUsbnicInterface::*;
    friend type Pointer(NameTag);
};
struct EnabledHereTag {
    using type = bool ZEPImplUsbnicInterface::*;
    friend type Pointer(EnabledHereTag);
};
struct KindTag {
    using type = ZEP_BMC_TYPES ZEPImplUsbnicInterface::*;
    friend type Pointer(KindTag);
};

template struct Expose<IndexTag, &ZEPImplUsbnicInterface::m_iInterfaceIndex>;
template struct Expose<NameTag, &ZEPImplUsbnicInterface::m_interfaceName>;
template struct Expose<EnabledHereTag, &ZEPImplUsbnicInterface::m_bEnabledHere>;
template struct Expose<KindTag, &ZEPImplUsbnicInterface::m_bmcType>;

inline int& Index(ZEPImplUsbnicInterface& object)
{
    return object.*Pointer(IndexTag());
}
inline std::string& Name(ZEPImplUsbnicInterface& object)
{
    return object.*Pointer(NameTag());
}
inline bool& EnabledHere(ZEPImplUsbnicInterface& object)
{
    return object.*Pointer(EnabledHereTag());
}
inline ZEP_BMC_TYPES& Kind(ZEPImplUsbnicInterface& object)
{
    return object.*Pointer(KindTag());
}

}  // namespace usbnic_fields

#endif
