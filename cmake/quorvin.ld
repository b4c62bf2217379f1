/* quorvin.exe's layout, for GNU ld on Windows targets.

   Every section of a PE file takes whole 512-byte blocks in the file, and
   ld's own layout gives each kind of content a section: on x64 the unwind
   data alone (a few dozen bytes) would take a block of its own. Here it goes
   into .rdata, beside the other read-only data, where Windows finds it just
   as well through the exception table in .pdata. Nothing else moves: code
   stays alone in the one executable section, the import tables keep their
   section, and .pdata, .rsrc and .reloc keep theirs, since the linker fills
   in the exception, resource and relocation directories from those names.
   quorvin.exe starts in src/start.cpp, not in the C runtime's start-up, so
   the constructor lists, thread-local storage and pseudo-relocations that
   ld's layout reserves for that start-up are left out: nothing here uses
   them, and a program that did would fail to link. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + __section_alignment__ :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
  }
  .rdata BLOCK(__section_alignment__) :
  {
    *(.rdata)
    *(SORT(.rdata$*))
    KEEP (*(.xdata*))
  }
  .pdata BLOCK(__section_alignment__) :
  {
    KEEP (*(.pdata*))
  }
  /* Kept in the order ld's own layout gives them: the import descriptors,
     a null one to end them, then the lookup tables, the address table that
     the loader fills in, and the names. */
  .idata BLOCK(__section_alignment__) :
  {
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);
    . = ALIGN(8);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
  }
  .rsrc BLOCK(__section_alignment__) : SUBALIGN(4)
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  /* The fixed buffers: no bytes in the file, zeroed by the loader. */
  .bss BLOCK(__section_alignment__) (NOLOAD) :
  {
    *(.bss)
    *(COMMON)
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.drectve)
    *(.debug$*)
  }
}
