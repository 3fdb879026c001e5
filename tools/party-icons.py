# Generates windows/party_icons.cpp: the party window's colour icons, our own art.
W=16
def blank(w=16,h=16,ch='.'):
    return [[ch]*w for _ in range(h)]
def rect(g,t,l,b,r,ch):
    for y in range(t,b):
        for x in range(l,r):
            if 0<=y<len(g) and 0<=x<len(g[0]): g[y][x]=ch
def frame(g,t,l,b,r,ch):
    for x in range(l,r): g[t][x]=ch; g[b-1][x]=ch
    for y in range(t,b): g[y][l]=ch; g[y][r-1]=ch
def disc(g,cy,cx,rad,ch):
    for y in range(len(g)):
        for x in range(len(g[0])):
            if (y-cy)**2+(x-cx)**2<=rad*rad: g[y][x]=ch
def tri_right(g,t,l,b,ch):
    h=b-t
    for y in range(t,b):
        d=min(y-t,b-1-y)
        for x in range(l,l+d+1): g[y][x]=ch
def tri_down(g,t,l,r,ch):
    for i in range((r-l+1)//2):
        for x in range(l+i,r-i): g[t+i][x]=ch
def base(pressed=False):
    g=blank(ch='c')
    frame(g,0,0,16,16,'d')
    return g
def shape(name):
    g=base()
    if name=='video':
        rect(g,5,2,12,10,'a'); frame(g,5,2,12,10,'b'); tri_right(g,5,10,12,'a')
    elif name=='audio':
        rect(g,6,3,10,6,'a'); 
        for y in range(3,13):
            d=abs(y-8)
            for x in range(6,min(6+ (5-d if d<5 else 0)+1,11)): pass
        for y in range(3,13):
            w=max(0,5-abs(y-8)//1)
            rect(g,y,6,y+1,6+ (6-abs(y-8)) if abs(y-8)<6 else 6,'a')
        g[4][12]='b'; g[6][13]='b'; g[8][13]='b'; g[10][13]='b'; g[12][12]='b'
    elif name=='chat':
        rect(g,3,2,10,14,'a'); frame(g,3,2,10,14,'b'); rect(g,10,4,12,6,'a')
        rect(g,5,4,6,12,'b'); rect(g,7,4,8,10,'b')
    elif name=='allow':
        disc(g,6,6,3,'a'); rect(g,6,8,8,14,'a'); rect(g,8,11,11,12,'a'); rect(g,8,13,10,14,'a'); g[6][6]='b'
    elif name=='private':
        rect(g,7,3,13,13,'a'); frame(g,7,3,13,13,'b'); frame(g,3,5,8,11,'b'); g[9][8]='b'; g[10][8]='b'
    elif name=='files':
        rect(g,3,4,13,12,'a'); frame(g,3,4,13,12,'b'); rect(g,6,6,7,10,'b'); rect(g,9,6,10,10,'b')
    elif name=='size':
        frame(g,3,3,13,13,'b'); rect(g,4,4,12,12,'a'); frame(g,8,3,13,8,'b')
    elif name=='message':
        rect(g,4,2,12,14,'a'); frame(g,4,2,12,14,'b')
        for i in range(6): g[4+i//1 if 4+i<12 else 11][2+i]='b'; g[4+i if 4+i<12 else 11][13-i]='b'
    elif name=='connect':
        rect(g,4,3,7,13,'a'); rect(g,7,6,12,10,'a'); frame(g,4,3,7,13,'b')
    elif name=='accept':
        for i in range(4): g[8+i][3+i]='a'; g[9+i][3+i]='a'
        for i in range(7): g[11-i][6+i]='a'; g[12-i][6+i]='a'
    elif name=='busy':
        disc(g,8,8,5,'a'); rect(g,7,5,9,11,'b')
    elif name=='block':
        disc(g,8,8,5,'b'); disc(g,8,8,3,'a')
        for i in range(-3,4): g[8+i][8-i]='b'
    elif name=='bstart':
        rect(g,4,4,12,6,'a'); 
        for y in range(4,12):
            d=min(y-4,11-y)
            for x in range(11-d,12): g[y][x]='a'
    elif name=='play':
        tri_right(g,3,5,13,'a')
    elif name=='end':
        tri_right(g,4,4,12,'a'); rect(g,4,10,12,12,'a')
    elif name=='recvideo':
        rect(g,5,2,11,9,'a'); tri_right(g,5,9,11,'a'); disc(g,12,12,2,'b')
    elif name=='recaudio':
        rect(g,3,6,10,10,'a'); rect(g,10,7,13,9,'a'); disc(g,12,12,2,'b')
    elif name=='sendfile':
        rect(g,3,4,13,11,'a'); frame(g,3,4,13,11,'b'); tri_right(g,6,11,11,'b')
    elif name=='rec':
        disc(g,8,8,4,'a')
    return g
def collapsor(open_,pressed):
    g=blank(ch='.')
    if open_: tri_down(g,6,3,13,'a')
    else: tri_right(g,3,6,13,'a')
    return g
def popup():
    g=blank(ch='.'); tri_down(g,6,3,13,'a'); return g
def level(private):
    g=[['a']*32 for _ in range(9)]
    for x in range(32):
        ch='a' if x<20 else ('b' if x<27 else 'c')
        for y in range(9): g[y][x]=ch
    return g

GREEN=(0x2222,0x9999,0x2222); GREY=(0x8888,0x8888,0x8888); LIGHT=(0xBBBB,0xBBBB,0xBBBB)
RED=(0xDDDD,0x2222,0x2222); BLUE=(0x2222,0x5555,0xDDDD); BLACK=(0,0,0); BG=(0xDDDD,0xDDDD,0xDDDD)
PRESSED=(0xAAAA,0xAAAA,0xAAAA); WHITE=(0xFFFF,0xFFFF,0xFFFF); YEL=(0xEEEE,0xBBBB,0x1111)
# (fill a, outline b, background c, frame d)
ON=(GREEN,BLACK,BG,GREY); OFF=(GREY,BLACK,BG,GREY); DIS=(LIGHT,GREY,BG,LIGHT); ALERT=(RED,BLACK,BG,GREY)
DOWN=(GREEN,BLACK,PRESSED,BLACK); NEUTRAL=(BLUE,BLACK,BG,GREY); NDOWN=(BLUE,BLACK,PRESSED,BLACK)
icons={}
def add(i,shp,pal): icons[i]=(shape(shp),pal)
add(3200,'video',ON); add(3201,'video',OFF)
add(3210,'audio',ON); add(184,'audio',OFF)
add(181,'chat',ON); add(182,'chat',OFF)
add(205,'allow',ON); add(210,'allow',OFF)
add(213,'private',DIS); add(212,'private',NDOWN); add(211,'private',NEUTRAL)
add(273,'files',ON); add(274,'files',OFF)
add(320,'message',DIS); add(316,'message',NEUTRAL); add(317,'message',NDOWN)
add(321,'connect',DIS); add(318,'connect',ON); add(319,'connect',DOWN)
add(235,'accept',ON); add(238,'accept',DOWN)
add(236,'busy',NEUTRAL); add(239,'busy',NDOWN)
add(237,'block',ALERT); add(240,'block',(RED,BLACK,PRESSED,BLACK))
add(3203,'size',NEUTRAL); add(3205,'size',NDOWN); add(3204,'size',ON); add(3206,'size',DOWN)
add(302,'bstart',DIS); add(300,'bstart',NEUTRAL); add(301,'bstart',NDOWN)
add(305,'play',DIS); add(303,'play',ON); add(304,'play',DOWN); add(306,'play',(YEL,BLACK,BG,GREY))
add(309,'end',DIS); add(307,'end',NEUTRAL); add(308,'end',NDOWN)
add(310,'recvideo',(BLUE,RED,BG,GREY)); add(311,'recvideo',(BLUE,RED,PRESSED,BLACK))
add(312,'recaudio',(BLUE,RED,BG,GREY)); add(313,'recaudio',(BLUE,RED,PRESSED,BLACK))
add(314,'sendfile',NEUTRAL); add(315,'sendfile',NDOWN)
# indicators: 0 not connected, 1 outgoing, 2 stopped, 3 not sending
for (ids,shp) in (((3107,3105,187,134),'video'),((3117,3115,186,144),'audio'),((133,3125,180,132),'chat'),((278,277,275,276),'files')):
    add(ids[0],shp,DIS); add(ids[1],shp,ON); add(ids[2],shp,OFF); add(ids[3],shp,ALERT)
add(199,'rec',DIS); add(169,'rec',(RED,BLACK,BG,GREY)); add(170,'rec',(RED,BLACK,BG,GREY))
extra={}
extra[1400]=(level(False),(GREEN,YEL,RED,BLACK))
extra[1404]=(level(True),(BLUE,(0x5555,0x9999,0xFFFF),WHITE,BLACK))
extra[1008]=(collapsor(True,False),(LIGHT,BLACK,BLACK,BLACK))
extra[1002]=(collapsor(True,False),(BLACK,BLACK,BLACK,BLACK))
extra[1003]=(collapsor(True,True),(BLUE,BLACK,BLACK,BLACK))
extra[1004]=(collapsor(False,False),(BLACK,BLACK,BLACK,BLACK))
extra[1005]=(collapsor(False,True),(BLUE,BLACK,BLACK,BLACK))
extra[1010]=(popup(),(BLACK,BLACK,BLACK,BLACK))
icons.update(extra)
# Numbers the self-view draws too are its pictures (self_view_icons.cpp):
# one picture per number in the program.
for shared in (184,1002,1003,1004,1005,1010,1400,3201): del icons[shared]
ids=sorted(icons)
out=[]
out.append("// The party window's colour icons: buttons and indicators 16 x 16 (a\n// state's colours on one shape), the private level bar 32 x 9 and\n// the disabled collapsor; drawn in text for the host's icon resources. Written by\n// tools/party-icons.py; edit that and run it again.\n#include \"windows/party_res.h\"\n\nnamespace {\n")
shapes={}
for i in ids:
    g,pal=icons[i]
    rows=tuple(''.join(r) for r in g)
    if rows not in shapes:
        shapes[rows]=f"k_rows_{i}"
        out.append(f"const char* const k_rows_{i}[] = {{")
        for r in rows: out.append(f'    "{r}",')
        out.append("};")
for i in ids:
    g,pal=icons[i]
    keys='abcd'
    ent=", ".join(f"{{'{keys[k]}', {{0x{pal[k][0]:04X}, 0x{pal[k][1]:04X}, 0x{pal[k][2]:04X}}}}}" for k in range(4))
    out.append(f"const UiIconColor k_pal_{i}[] = {{{ent}, {{0, {{0, 0, 0}}}}}};")
out.append("\nconst UiIconArt k_art[] = {")
for i in ids:
    g,pal=icons[i]
    rows=tuple(''.join(r) for r in g)
    out.append(f"    {{{len(g[0])}, {len(g)}, {shapes[rows]}, k_pal_{i}, nullptr, 0}},")
out.append("};\n\n}  // namespace\n")
out.append("const int16_t kCPIconIds[] = {"+", ".join(str(i) for i in ids)+"};")
out.append("const size_t kCPIconCount = sizeof kCPIconIds / sizeof kCPIconIds[0];")
out.append("const UiIconArt* const kCPIconArt = k_art;")
import sys
open(sys.argv[1],'w').write("\n".join(out)+"\n")
print(len(ids))
