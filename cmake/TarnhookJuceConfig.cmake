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

# The JUCE modules named (juce_dsp or juce::juce_dsp) with every module they depend on, as plain
# module names.
function(tarnhook_juce_module_closure out_var)
    get_property(known_modules GLOBAL PROPERTY _juce_module_names)
    set(pending ${ARGN})
    set(closure)
    while(pending)
        list(POP_FRONT pending module)
        string(REGEX REPLACE "^juce::" "" module "${module}")
        if(module IN_LIST closure)
            continue()
        endif()
        list(APPEND closure ${module})
        get_target_property(links ${module} INTERFACE_LINK_LIBRARIES)
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^juce::" "" link "${link}")
            if(link IN_LIST known_modules)
                list(APPEND pending ${link})
            endif()
        endforeach()
    endwhile()
    set(${out_var} ${closure} PARENT_SCOPE)
endfunction()

# A static library that is the one place where the code of some JUCE modules (those named and
# their dependencies) is compiled, with the project's module settings. Whatever links it sees the
# modules' headers, include paths and definitions, but compiles none of their code. The modules
# are recorded in the library's TARNHOOK_JUCE_MODULES property.
#
# It exports neither JUCE_STANDALONE_APPLICATION nor any plug-in definition, so that a plug-in's
# shared code can link it without two values for one macro.
function(tarnhook_add_juce_module_library target)
    tarnhook_juce_module_closure(modules ${ARGN})
    add_library(${target} STATIC)
    target_link_libraries(${target}
        PRIVATE ${ARGN}
        PUBLIC tarnhook_juce_config juce::juce_recommended_config_flags)
    foreach(module IN LISTS modules)
        target_compile_definitions(${target} INTERFACE
            $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
    tarnhook_export_module_includes(${target})
    # Built into the plug-in's shared object: position-independent, and exporting none of JUCE's
    # symbols (a host may load other plug-ins built on another JUCE).
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE TRUE
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN TRUE
        TARNHOOK_JUCE_MODULES "${modules}")
endfunction()

# For the targets of the calling directory: the code of the modules that `library` (made by
# tarnhook_add_juce_module_library) compiles is not compiled again by a target that reaches those
# modules through its own JUCE modules (JUCE's module targets hand their sources to whatever links
# them); such a target takes that code from `library`, which it must link.
function(tarnhook_take_juce_module_code_from library)
    get_target_property(modules ${library} TARNHOOK_JUCE_MODULES)
    foreach(module IN LISTS modules)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        set_source_files_properties(${sources} PROPERTIES HEADER_FILE_ONLY TRUE)
    endforeach()
endfunction()
