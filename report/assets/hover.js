
(()=>{const t=document.createElement('div');t.className='tip';t.hidden=true;
document.body.append(t);document.documentElement.dataset.hover='on';
for(const s of document.querySelectorAll('svg[data-t0]')){
s.addEventListener('mousemove',e=>{const r=s.getBoundingClientRect(),v=s.viewBox.baseVal,
k=v.width/r.width,x=(e.clientX-r.left)*k,y=(e.clientY-r.top)*k,d=s.dataset,
L=+d.l,R=+d.r,T=+d.t,B=+d.b;if(x<L||x>R){t.hidden=true;return}
let w=new Date(+d.t0+(x-L)/(R-L)*(d.t1-d.t0)).toISOString().slice(11,19);
if(d.y1&&y>=T&&y<=B)w+=' \u00b7 '+((B-y)/(B-T)*d.y1).toFixed(1)+' '+d.unit;
t.textContent=w;t.hidden=false;t.style.left=e.pageX+12+'px';t.style.top=e.pageY+12+'px'});
s.addEventListener('mouseleave',()=>{t.hidden=true})}})();
