// Setting the environment from a table of cases.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <utility>

// Sets each variable to its value, or unsets it where the value is null.
inline void set_variables(std::initializer_list<std::pair<const char*, const char*>> variables)
{
    for (auto [name, value] : variables) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
}
