// ziwei_compile_profile PROFILE OUTPUT: loads PROFILE from its TOML and writes its compiled
// form to OUTPUT (compiled_form.hpp). The build runs it for the profiles the package ships.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "catalog/compiled_form.hpp"
#include "catalog/loader.hpp"
#include "catalog/toml_file.hpp"

int main(int argc, char** argv) {
    using namespace veskor::ziwei;
    if (argc != 3) {
        std::fprintf(stderr, "usage: ziwei_compile_profile PROFILE OUTPUT\n");
        return 2;
    }
    const std::string profile = argv[1];
    const std::filesystem::path output = argv[2];
    try {
        // Always from the TOML: a compiled form already beside the profile plays no part.
        const auto catalog = detail::load_catalog_from(profile, &open_toml_file);
        const std::string bytes = encode_compiled_form(*catalog, profile);
        // Written aside and renamed, so that a load never meets half a file.
        std::filesystem::path partial = output;
        partial += ".partial";
        {
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out.flush()) throw std::runtime_error("cannot write " + partial.string());
        }
        std::filesystem::rename(partial, output);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ziwei_compile_profile: %s\n", e.what());
        return 1;
    }
    return 0;
}
