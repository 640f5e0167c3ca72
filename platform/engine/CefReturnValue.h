// What a resource-request hook answers the engine: cancel the request, go on
// now, or go on once the hook's callback says so.
#pragma once

enum cef_return_value_t {
    RV_CANCEL = 0,
    RV_CONTINUE,
    RV_CONTINUE_ASYNC,
};
