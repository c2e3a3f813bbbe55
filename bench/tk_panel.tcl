# A panel of another toolkit for the click's figures: "Alle - Ein" alone, at its place and size
# in lptpanel's window at 96 DPI, printing one line when clicked. Tk runs a button's command on
# the release and repaints the button afterwards, when idle. Run with wish.
wm title . Form1
wm geometry . 233x113
button .ein -text "Alle - Ein" -command {puts "Out32 888 0 00000000"; flush stdout}
place .ein -x 16 -y 24 -width 57 -height 17
