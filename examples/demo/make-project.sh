#!/bin/sh
# Writes examples/demo/demo.pro (or OUTPUT.pro) with the host program's
# commands:
#   examples/demo/make-project.sh BUILD/bin [OUTPUT.pro]
# (the bin directory of a build, which holds rizuzida).
#
# The project is made in a scratch directory with absolute directories, so
# that the files added are stored relative to the demo ("$SOURCEDIR1/...");
# at the end every directory is set relative, so the project builds wherever
# its folder is copied to, run from that folder. IDs follow the order of the
# commands (a folder takes an ID too): add new resources at the end.
set -eu
bin=$(cd "${1:?usage: make-project.sh BUILD/bin [OUTPUT.pro]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
output=${2:-$here/demo.pro}
work=$(mktemp -d "${TMPDIR:-/tmp}/rizuzida-make-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
pro=$work/demo.pro

rz() { "$bin/rizuzida" --quiet --verbose "$@"; }
# A folder made with index 0 gives the files added to it the plain ID names
# (ID_BMP_HERO); its own index is set once its files are in.
folder() { # parent name
    rz new-folder "$pro" "$1" "$2"
}
# Adds files one by one, each named after its file without the extension.
add() { # target file...
    target=$1
    shift
    for file; do
        rz add "$pro" "$target" "$file"
        name=$(basename "$file")
        rz rename "$pro" "$target/$name" "${name%.*}"
    done
}
set_all() { # object key value [key value]...
    object=$1
    shift
    while [ $# -gt 0 ]; do
        rz set "$pro" "$object" "$1" "$2"
        shift 2
    done
}

cd "$here"
rz new "$pro" --name Demo --source "$here" --build "$work/build" --target "$work/target" \
    --header "$work/headers" --central "$work/build" --archive 1=demo1.wad --archive 2=demo2.wad

# Bitmaps, into the first archive: the palette picture first (its compile
# writes the palette file the others are mapped onto), then three folders.
# (A group's settings are set once it holds something: an empty group is not
# kept in the project file.)
add Bitmap pictures/palette.bmp
set_all Bitmap ArchiveIndex 1 Compression 0
set_all Bitmap/palette GeneratePalette 1 IncludePalette 1
palette="$(rz get "$pro" Bitmap/palette Target | sed 's/^Target = //').pal"

folder Bitmap sprites
add Bitmap/sprites pictures/sprites/hero.bmp pictures/sprites/villain.gif pictures/sprites/coin.gif \
    pictures/sprites/gem.bmp
set_all Bitmap/sprites FolderIndex 1 MainPalette "$palette" CompressionType "transparency RLE" \
    TransparentColors 185 KeyColor 0  # the magenta background
set_all Bitmap/sprites/gem CompressionType "full RLE compression"

folder Bitmap backgrounds
add Bitmap/backgrounds pictures/backgrounds/sky.bmp pictures/backgrounds/hills.gif \
    pictures/backgrounds/sea.bmp pictures/backgrounds/cave.gif
set_all Bitmap/backgrounds FolderIndex 2 ArchiveIndex 2 Compression 1 MainPalette "$palette" \
    CompressionType uncompressed

folder Bitmap icons
add Bitmap/icons pictures/icons/star.gif pictures/icons/heart.bmp
set_all Bitmap/icons FolderIndex 3 MainPalette "$palette" CompressionType autodetect

# Scripts, compressed, into the first archive; the intro starts the game.
add BasicScript scripts/intro.bas scripts/shop.bas scripts/quest.bas scripts/credits.bas
set_all BasicScript ArchiveIndex 1 Compression 1
rz startup "$pro" ID_BAS_INTRO

# Binary data into the second archive: levels copied, tables made by the
# folder's compiler. The binary type takes .bin files, so these resources
# are made one by one.
folder Binary levels
for n in 1 2 3; do
    rz new-file "$pro" Binary/levels data/levels/level$n.dat --name level$n --id-name ID_BIN_LEVEL$n
done
set_all Binary ArchiveIndex 2
set_all Binary/levels FolderIndex 1 Compression 1
folder Binary tables
for table in speed loot; do
    rz new-file "$pro" Binary/tables data/tables/$table.txt --name $table --id-name "ID_BIN_$(echo $table | tr a-z A-Z)"
done
set_all Binary/tables FolderIndex 2 CompilerExe '$SOURCEDIR1/tools/mktable.sh' CompilerArg1 -tag CompilerArg3 TABL
# A frame table for the runtime's PLAY, made by the folder's compiler.
folder Binary anim
rz new-file "$pro" Binary/anim data/anim/sparkle.txt --name sparkle --id-name ID_BIN_SPARKLE
set_all Binary/anim FolderIndex 3 CompilerExe '$SOURCEDIR1/tools/mkframes.sh'

# The runtime plays both archives.
rz set "$pro" ServerArgs target/demo2.wad

# Every directory relative to the demo's folder; the headers go beside the
# scripts that include them.
for setting in SourceDir1=./ BuildDir=build/ TargetDir=target/ HeaderDir=scripts/ CentralDir=build/; do
    rz set "$pro" "${setting%%=*}" "${setting#*=}" --relative
done
cp "$pro" "$output"
echo "wrote $output"
