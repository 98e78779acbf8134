#pragma once
// IDispatch for the module's aggregatable classes: the members come from a DispatchTable, so
// scripts can call them by name. Every interface of such a class derives from IDispatch and
// shares this one implementation.
#include "api/ComAggregate.h"
#include "com/Dispatch.h"

template <class... Is>
class CApiDispatch : public DispatchMembers<CAggregatable<Is...>> {
public:
    using DispatchMembers<CAggregatable<Is...>>::DispatchMembers;
};
