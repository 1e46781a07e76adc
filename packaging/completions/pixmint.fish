# fish completion for pixmint

set -l commands compress invoke stats
set -l invoke_commands compress_image read_file prepare_drag_file set_window_background_color get_total_compressions get_total_memory_saved get_average_compression_percent get_file_type_stats

complete -c pixmint -f
complete -c pixmint -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Display help and exit'
complete -c pixmint -n "not __fish_seen_subcommand_from $commands" -l version -d 'Output version information and exit'
complete -c pixmint -n "not __fish_seen_subcommand_from $commands" -a compress -d 'Compress files and write the results'
complete -c pixmint -n "not __fish_seen_subcommand_from $commands" -a invoke -d 'Run one back-end command and print its JSON reply'
complete -c pixmint -n "not __fish_seen_subcommand_from $commands" -a stats -d 'Print the lifetime statistics'

set -l c "__fish_seen_subcommand_from compress"
complete -c pixmint -n $c -F
complete -c pixmint -n $c -s l -l level -x -d 'Level from 0 (best quality) to 100 (smallest)'
complete -c pixmint -n $c -l format -x -a 'jpg jpeg png webp avif' -d 'Convert to a format'
complete -c pixmint -n $c -l long-edge -x -d 'Shrink each image so that its longer side is N pixels'
complete -c pixmint -n $c -l keep-metadata -d 'Keep EXIF, XMP and IPTC metadata, without the location'
complete -c pixmint -n $c -l keep-location -d 'Keep all metadata, the GPS location included'
complete -c pixmint -n $c -l preserve -d "Give each output its source's times and permission bits"
complete -c pixmint -n $c -s o -l out -x -a '(__fish_complete_directories)' -d 'Write the results into a folder'
complete -c pixmint -n $c -s r -l recursive -d 'Compress the images found in directories'
complete -c pixmint -n $c -s j -l jobs -x -d 'Compress at most N files at once'
complete -c pixmint -n $c -l memory -x -d 'Memory budget, such as 512M or 1.5G'
complete -c pixmint -n $c -s n -l dry-run -d 'Print what would be written'
complete -c pixmint -n $c -l force -d 'Replace output files that exist'
complete -c pixmint -n $c -l json -d 'Print one JSON object per file'
complete -c pixmint -n $c -s q -l quiet -d 'Print only failures'
complete -c pixmint -n $c -s v -l verbose -d "Also print the engine's diagnostic lines"
complete -c pixmint -n $c -s h -l help -d 'Display help and exit'

set -l i "__fish_seen_subcommand_from invoke"
complete -c pixmint -n "$i; and not __fish_seen_subcommand_from $invoke_commands" -a "$invoke_commands"
complete -c pixmint -n "$i; and __fish_seen_subcommand_from $invoke_commands" -a - -d 'Read the JSON arguments from standard input'
complete -c pixmint -n $i -s v -l verbose -d "Also print the engine's diagnostic lines"
complete -c pixmint -n $i -s h -l help -d 'Display help and exit'

set -l s "__fish_seen_subcommand_from stats"
complete -c pixmint -n $s -l json -d 'Print them as one JSON object'
complete -c pixmint -n $s -s v -l verbose -d "Also print the engine's diagnostic lines"
complete -c pixmint -n $s -s h -l help -d 'Display help and exit'
