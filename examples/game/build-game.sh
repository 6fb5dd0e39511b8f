#!/bin/sh
# Makes and builds the example game with the host program:
#   examples/game/build-game.sh BUILD/bin [OUTPUT_DIR]
# Copies the game's sources into OUTPUT_DIR/game (default: a new temporary
# directory), makes game.pro there with rizuzida's commands and builds it into
# target/game.wad. Play it with: rizuzida play OUTPUT_DIR/game/game.pro
set -eu
bin=$(cd "${1:?usage: build-game.sh BUILD/bin [OUTPUT_DIR]}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
out=${2:-$(mktemp -d "${TMPDIR:-/tmp}/rizuzida-game.XXXXXX")}
mkdir -p "$out"
out=$(cd "$out" && pwd)
rm -rf "$out/game"
mkdir "$out/game"
cp -R "$here/pictures" "$here/sounds" "$here/scripts" "$here/data" "$out/game/"
# The frame tables are made by the demo's frame-table compiler.
mkdir "$out/game/tools"
cp "$here/../demo/tools/mkframes.sh" "$out/game/tools/"

cd "$out/game"
rz() { "$bin/rizuzida" --quiet "$@"; }
rz new game.pro --name Game --source . --build build --target target --header scripts --archive 1=game.wad
# The palette picture first: its colours are the game's start palette.
rz add game.pro Bitmap pictures/palette.bmp
rz set game.pro Bitmap ArchiveIndex 1
rz set game.pro Bitmap/palette.bmp GeneratePalette 1
rz set game.pro Bitmap/palette.bmp IncludePalette 1
for picture in field hero coin1 coin2 star1 star2 font; do
    rz add game.pro Bitmap "pictures/$picture.bmp"
done
# Colour 0 of the sprites and the font is transparent.
for picture in hero coin1 coin2 star1 star2 font; do
    rz set game.pro "Bitmap/$picture.bmp" KeyColor 0
    rz set game.pro "Bitmap/$picture.bmp" CompressionType "transparency RLE"
done
rz add game.pro BasicScript scripts
rz set game.pro BasicScript ArchiveIndex 1
rz startup game.pro ID_BAS_GAME
rz new-file game.pro Binary sounds/chime.wav --name chime --id-name ID_BIN_CHIME
rz new-file game.pro Binary data/anim/coin.txt --name coin --id-name ID_BIN_COIN
rz new-file game.pro Binary data/anim/twinkle.txt --name twinkle --id-name ID_BIN_TWINKLE
rz set game.pro Binary ArchiveIndex 1
rz set game.pro Binary/coin CompilerExe '$SOURCEDIR1/tools/mkframes.sh'
rz set game.pro Binary/twinkle CompilerExe '$SOURCEDIR1/tools/mkframes.sh'
rz headers game.pro
rz build game.pro
echo "game built in $out/game"
