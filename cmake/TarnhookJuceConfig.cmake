# JUCE module configuration shared by every target that compiles JUCE modules, so that the
# plug-in, the host-side tools and the tests all agree on one set of module settings.
add_library(tarnhook_juce_config INTERFACE)
target_compile_definitions(tarnhook_juce_config INTERFACE
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
target_link_libraries(tarnhook_juce_config INTERFACE PkgConfig::TK_CODECS)
# GCC 12 misreads JUCE's listener iterators as dangling pointers; the warning is noise there.
target_compile_options(tarnhook_juce_config INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

# The JUCE module targets carry their include directories only as interface properties, and a
# static library that compiles them keeps those private. Targets that link such a library and
# include JUCE headers themselves get the same directories re-exported here.
function(tarnhook_export_module_includes target)
    target_include_directories(${target} INTERFACE
        $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
endfunction()

# A static library of JUCE modules for code that is not part of the plug-in (the host-side tools
# and end-to-end tests). It compiles its own copy of the modules because it needs VST3 hosting,
# which the plug-in must not carry.
function(tarnhook_add_juce_static_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;MODULES;DEFINITIONS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_compile_definitions(${target}
        PUBLIC
            JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
            JUCE_STANDALONE_APPLICATION=1
            $<IF:$<CONFIG:DEBUG>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>
            ${ARG_DEFINITIONS})
    target_link_libraries(${target}
        PRIVATE ${ARG_MODULES}
        PUBLIC tarnhook_juce_config juce::juce_recommended_config_flags)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE TRUE)
    # Re-export the module availability flags the module targets set privately.
    _juce_get_module_definitions(${target} ON enabled_modules)
    target_compile_definitions(${target} INTERFACE ${enabled_modules})
    tarnhook_export_module_includes(${target})
endfunction()
